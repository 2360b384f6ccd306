// hresult_exception.h: CHResultException, the exception that carries an HRESULT out of a
// broken precondition (a NULL where an object is required) or a lack of memory inside
// string handling, to a boundary that turns it into a result.
#pragma once
#include <exception>

#include "platform/win32/types.h"

namespace quorvel {

class CHResultException : public std::exception {
 public:
  explicit CHResultException(HRESULT hr) : hr_(hr) {}
  HRESULT Result() const { return hr_; }
  const char* what() const noexcept override { return "HRESULT failure"; }

 private:
  HRESULT hr_;
};

[[noreturn]] inline void ThrowHResult(HRESULT hr) { throw CHResultException(hr); }

}  // namespace quorvel
