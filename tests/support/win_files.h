// Small file fixtures for the tests that run under Wine: a fresh folder per
// test, files of given content, and reading them back.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

// A new empty folder under the system temporary folder.
std::wstring make_fresh_folder(const wchar_t* label);
// Creates every missing folder of `path`.
void make_folders(const std::wstring& path);
bool write_file(const std::wstring& path, const std::string& content);
// The whole content, or "<missing>" when the file cannot be opened.
std::string read_file(const std::wstring& path);
// The file's lines without their line feeds; none when it cannot be opened.
std::vector<std::string> read_lines(const std::wstring& path);
bool exists(const std::wstring& path);
// Every file under `folder`: its name relative to it with "/" between the
// parts, and its content.
std::map<std::wstring, std::string> files_under(const std::wstring& folder);
// Deletes a folder tree (test clean-up only).
void remove_tree(const std::wstring& path);
