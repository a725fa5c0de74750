// Helpers shared by the test suites.
#pragma once

#include <string>
#include <vector>

// The fresh directory this test process runs in (its current directory).
const std::string& TestDirectory();

// Whole file as bytes; empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string& path);

// Log.txt of this process split into lines at CR LF, the byte-order mark
// removed from the first line.
std::vector<std::string> ReadLogLines(const std::string& path = "Log.txt");

// A log line without its "N:" time stamp (and the tabs that follow when
// keepTabs is false).
std::string StripLogStamp(const std::string& line, bool keepTabs = true);
