/*
 * Reads a test's output files back into memory and cuts log text into pieces that can be compared;
 * the line splitter builds on the byte reader, so an unreadable log gives no lines.
 */
#include "TestSupport.h"

#include <fstream>
#include <iterator>

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLogLines(const std::string& path) {
  std::vector<unsigned char> bytes = ReadFileBytes(path);
  std::string text(bytes.begin(), bytes.end());
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    // Text after the last CR LF still counts as a line, but a closing CR LF adds no empty one:
    // "a\r\nb" gives two lines, "a\r\n" one.
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string StripLogStamp(const std::string& line, bool keepTabs) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  for (size_t i = 0; i < colon; ++i) {
    // Only digits after an optional leading minus pass as a stamp, so "-12:x" becomes "x" while
    // "Error: x" comes back whole.
    if ((line[i] < '0' || line[i] > '9') && !(i == 0 && line[i] == '-')) return line;
  }
  size_t start = colon + 1;
  if (!keepTabs) {
    while (start < line.size() && line[start] == '\t') ++start;
  }
  return line.substr(start);
}
