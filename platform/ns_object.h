// The root object class, and the one blocking sleep the programs use.
#pragma once

class NSObject {
 public:
  NSObject() = default;
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject() = default;
};

struct NSThread {
  static void sleepForTimeInterval(double seconds);
};
