// An Xvfb of the test's own on a free display number, for the X11 tests.
#pragma once

#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  ~XvfbServer();
  // False when Xvfb is not installed (*absent set) or does not start. The
  // server keeps running when its last client leaves (-noreset), so a test
  // can reconnect.
  bool Start(bool* absent, std::string* why, const char* screen = "1920x1080x24");
  const std::string& Display() const { return display_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};
