#pragma once

// STAND-IN: the browser store (its keyed tables of page and snapshot
// records, its ordered queue and its queue of snapshot ids) is not built
// yet. This interface declares the one operation the session-end cleanup
// needs of it, so the cleanup can hold the store today; the store will
// implement it where it is built.

#include <string_view>

namespace zor::driver::core::browser {

class BrowserSessionRecords {
 public:
  virtual ~BrowserSessionRecords() = default;

  // Under the store's own lock, in one step: removes every record that
  // carries `label` from each keyed table (with the page references a
  // removed snapshot holds), removes the label's items from the ordered
  // queue (the others keep their order), and drops from the queue of
  // snapshot ids every id whose snapshot is gone. A label the store does not
  // know changes nothing.
  virtual void remove_session_records(std::string_view label) = 0;
};

}  // namespace zor::driver::core::browser
