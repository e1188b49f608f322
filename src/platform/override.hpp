#pragma once
// Each platform interface has one accessor returning the active implementation; tests put a
// fake in its place for the lifetime of a ScopedOverride.
namespace bc::platform {

template <class Interface>
struct Slot {
  static inline Interface* active = nullptr;
};

template <class Interface>
class ScopedOverride {
 public:
  explicit ScopedOverride(Interface& fake) : previous_(Slot<Interface>::active) { Slot<Interface>::active = &fake; }
  ~ScopedOverride() { Slot<Interface>::active = previous_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Interface* previous_;
};

// The override when one is set, else the process's real implementation.
template <class Interface, class Real>
Interface& active() {
  if (Interface* o = Slot<Interface>::active) return *o;
  static Real real;
  return real;
}

}  // namespace bc::platform
