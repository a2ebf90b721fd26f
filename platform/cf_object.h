// Reference-counted platform objects: strings, block buffers, sample buffers
// and format descriptions. Whoever receives a retained reference releases it
// once with CFRelease; immortal objects (CFSTR constants) ignore both calls.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

struct CFObject {
  CFObject() = default;
  CFObject(const CFObject&) = delete;
  CFObject& operator=(const CFObject&) = delete;
  virtual ~CFObject() = default;

  std::atomic<long> retainCount{1};
  bool immortal = false;
};

using CFTypeRef = const CFObject*;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

struct CFStringObject final : CFObject {
  explicit CFStringObject(std::string_view text) : utf8(text) {}
  std::string utf8;
};

using CFStringRef = const CFStringObject*;

// A new string (retain count 1) holding the UTF-8 text.
CFStringRef CFStringCreateWithUTF8(std::string_view text);
// The text of a string; the empty text for none.
std::string CFStringGetUTF8(CFStringRef string);
// The immortal empty string, the counterpart of CFSTR("").
CFStringRef CFStringEmpty();
