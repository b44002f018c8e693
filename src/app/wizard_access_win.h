// Keyboard use and assistive technology for the main window: the text
// controls that carry every painted text, the tab order, the step after a
// screen change that puts the focus on the screen's first useful control,
// the dialog keyboard handling in the message loop, the events that tell a
// screen reader what changed, the progress bar's text, high contrast and
// DPI changes.
#pragma once
#include <windows.h>

#include <cstdint>

// Ids of the text controls: TEXT_CONTROL_ID_BASE + TextRole.
constexpr int TEXT_CONTROL_ID_BASE = 1101;

// Creates one owner-drawn static per TextRole (hidden until placed) and puts
// all children in reading order with their groups. Called once the nine
// controls exist.
void create_text_controls(HWND window);

// Places, fills, shows and hides the text controls for the current screen
// and texts, and tells assistive technology when the screen or the headline
// changed.
void sync_text_controls();

// The step after show_screen: the text controls, then the focus on the
// screen's first useful control (the code field on screen 4, the first role
// button on screen 0, Back where Back is shown, else the first button; the
// window itself on screens without controls).
void after_screen_shown();
void focus_first_control();

// The message loop's offer of each message to the dialog keyboard handling
// (and Alt+Left for Back). True when the message was consumed.
bool wizard_keyboard_message(MSG* msg);

// The progress bar's position (thousandths), and its percentage as its text.
void set_progress(uintptr_t thousandths);

// Watches a worker that was just started; when it ends and leaves the
// wizard on a screen other than the start or a done screen, the headline is
// an error and is announced as an alert.
void watch_worker();

// Messages of the main window that belong here. Returns true with *result
// set when it handled the message.
bool access_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
