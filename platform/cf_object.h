// Reference-counted platform objects: strings, block buffers, sample buffers
// and format descriptions. Whoever receives a retained reference releases it
// once with CFRelease; immortal objects (CFSTR constants) ignore both calls.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

struct CFObject {
  CFObject() = default;
  CFObject(const CFObject&) = delete;
  CFObject& operator=(const CFObject&) = delete;
  virtual ~CFObject() = default;

  // The last reference went. An object that lives inside another one hands
  // its release on to its host instead.
  virtual void lastReleased() const { delete this; }

  std::atomic<long> retainCount{1};
  bool immortal = false;
};

using CFTypeRef = const CFObject*;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);

// The owner of one reference: it takes over the one it is made with,
// releases it when it goes, and a copy retains the object again.
template <class T>
class CFReference {
 public:
  CFReference() = default;
  explicit CFReference(T* object) : object_(object) {}
  // A further reference to an object that someone else owns.
  static CFReference retaining(T* object) {
    CFRetain(object);
    return CFReference(object);
  }
  CFReference(const CFReference& other) : object_(other.object_) { CFRetain(object_); }
  CFReference(CFReference&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CFReference& operator=(CFReference other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~CFReference() { CFRelease(object_); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }

 private:
  T* object_ = nullptr;
};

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
