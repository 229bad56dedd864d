#pragma once

// The one operation the session-end cleanup needs of the browser store
// (driver/core/browser/store.h), so the cleanup can hold the store without
// knowing its records.

#include <string_view>

namespace zor::driver::core::browser {

class BrowserSessionRecords {
 public:
  virtual ~BrowserSessionRecords() = default;

  // Under the store's own lock, in one step: removes the session's entry
  // with every target, tab, snapshot, page ref and continuation it holds. A
  // label the store does not know changes nothing.
  virtual void remove_session_records(std::string_view label) = 0;
};

}  // namespace zor::driver::core::browser
