#pragma once
// A paired call as a scope: Begin on the object when the scope starts, End when it ends, also when an
// exception passes (update locks, preview locks); what the calls answer is not needed.

template <class T, auto Begin, auto End>
class TPairedScope {
 public:
  explicit TPairedScope(T* Object) : fObject(Object) { (fObject->*Begin)(); }
  ~TPairedScope() { (void)(fObject->*End)(); }
  TPairedScope(const TPairedScope&) = delete;
  TPairedScope& operator=(const TPairedScope&) = delete;

 private:
  T* fObject;
};
