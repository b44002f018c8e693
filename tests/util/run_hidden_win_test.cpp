// Hidden child processes, run for real under Wine against the netsh.exe
// stand-in that the test prefix installs in the system folder. The stand-in
// logs every run, so a test cannot pass because nothing ran.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../support/win_files.h"
#include "util/run_hidden_win.h"

namespace {

class RunHiddenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_fresh_folder(L"hidden");
    out_ = folder_ + L"\\out";
    make_folders(out_);
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", (folder_ + L"\\netsh.log").c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", nullptr);
    SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", nullptr);
    remove_tree(folder_);
  }

  std::wstring export_command() const {
    return L"netsh.exe wlan export profile key=clear folder=\"" + out_ + L"\"";
  }
  std::string log() const { return read_file(folder_ + L"\\netsh.log"); }

  std::wstring folder_, out_;
};

// The system folder's program runs, not a netsh.exe planted in the current
// folder (a copy of another program that would export nothing).
TEST_F(RunHiddenTest, RunsTheSystemFoldersProgramNotAPlantedOne) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\hostname.exe").c_str(), (folder_ + L"\\netsh.exe").c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder_.c_str());
  int started = run_hidden_and_wait(export_command().c_str(), 10000);
  SetCurrentDirectoryW(previous);

  EXPECT_EQ(started, 1);
  EXPECT_TRUE(exists(out_ + L"\\Wi-Fi-HomeNet.xml"));
  EXPECT_EQ(read_file(out_ + L"\\Wi-Fi-Size33.xml").size(), 33u);
  EXPECT_NE(log().find("export\t"), std::string::npos) << log();
}

TEST_F(RunHiddenTest, AProgramThatCannotStartGivesZero) {
  EXPECT_EQ(run_hidden_and_wait(L"no-such-program.exe wlan", 1000), 0);
  EXPECT_EQ(run_hidden_and_wait(L"", 1000), 0);
  std::wstring too_long = L"netsh.exe " + std::wstring(4000, L'x');
  EXPECT_EQ(run_hidden_and_wait(too_long.c_str(), 1000), 0);
}

// A child still running when the wait runs out is ended: it never writes a
// profile (keys in clear) after the caller has moved on.
TEST_F(RunHiddenTest, AChildPastItsWaitIsEndedAndWritesNothingLater) {
  SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", L"2500");
  DWORD start = GetTickCount();
  EXPECT_EQ(run_hidden_and_wait(export_command().c_str(), 300), 1);
  EXPECT_LT(GetTickCount() - start, 2000u);
  Sleep(3500);
  EXPECT_FALSE(exists(out_ + L"\\Wi-Fi-HomeNet.xml"));
  EXPECT_EQ(log(), "<missing>");
}

// The window's destruction ends an export that a worker is waiting for.
TEST_F(RunHiddenTest, AnotherThreadCanEndTheRunningChild) {
  SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", L"20000");
  DWORD returned_after = 0;
  std::thread worker([&] {
    DWORD start = GetTickCount();
    run_hidden_and_wait(export_command().c_str(), 30000);
    returned_after = GetTickCount() - start;
  });
  Sleep(700);
  end_running_hidden_process();
  worker.join();
  EXPECT_LT(returned_after, 5000u);
  EXPECT_FALSE(exists(out_ + L"\\Wi-Fi-HomeNet.xml"));
  end_running_hidden_process();  // nothing running: no effect
}

}  // namespace
