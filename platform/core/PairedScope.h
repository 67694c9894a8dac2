#pragma once
// A paired call as a scope: Begin on the object when the scope starts, End when it ends; what the calls answer
// is not needed. End may raise (an unlock that repaints), and a destructor must not: the normal path that
// wants End's error calls Close, where the error may leave. A scope left open ends in the destructor with End,
// or with Release when an exception is passing (an unlock that only marks the repaint for later); an error
// there is dropped, so End and Release leave the object consistent (the count down) before they can raise.
#include <exception>

template <class T, auto Begin, auto End, auto Release = End>
class TPairedScope {
 public:
  explicit TPairedScope(T* Object) : fObject(Object), fUnwinding(std::uncaught_exceptions()) {
    (fObject->*Begin)();
  }
  ~TPairedScope() {
    if (!fObject) return;
    try {
      if (std::uncaught_exceptions() > fUnwinding)
        (void)(fObject->*Release)();
      else
        (void)(fObject->*End)();
    } catch (...) {
    }
  }
  // Ends the scope now; End's error reaches the caller, and the destructor does nothing more.
  void Close() {
    T* o = fObject;
    fObject = nullptr;
    if (o) (void)(o->*End)();
  }
  TPairedScope(const TPairedScope&) = delete;
  TPairedScope& operator=(const TPairedScope&) = delete;

 private:
  T* fObject;
  int fUnwinding;
};
