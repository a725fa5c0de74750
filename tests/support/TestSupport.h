// Helpers shared by the test suites.
#pragma once

#include <string>
#include <vector>

// The fresh directory this test process runs in (its current directory).
const std::string& TestDirectory();

// The runtime folder (XDG_RUNTIME_DIR) of this test process, inside its test
// directory and set before any test runs. The headless second-instance lock
// lives there, so test processes running side by side never see each other's
// main window; death-test children inherit it.
const std::string& TestRuntimeDirectory();

// Whole file as bytes; empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string& path);

// Log.txt of this process split into lines at CR LF, the byte-order mark
// removed from the first line.
std::vector<std::string> ReadLogLines(const std::string& path = "Log.txt");

// A log line without its "N:" time stamp (and the tabs that follow when
// keepTabs is false).
std::string StripLogStamp(const std::string& line, bool keepTabs = true);

// File descriptors this process holds open now (/proc/self/fd), for leak checks.
int OpenDescriptorCount();
