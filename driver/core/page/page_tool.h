#pragma once

// The `page` tool: a read-only compatibility tool that reads a browser page
// through the platform's page backend, either its visible text or the
// elements matching a CSS selector. The actions that once acted on a page are
// refused by name. Every refusal is an error result with one text item; the
// backend's results are handed on unchanged.

#include <memory>

#include "common/json.h"
#include "driver/core/page/backend.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::page {

// The tool's definition, built here (the contract catalog has no entry for
// it). Its flags say read-only, not destructive, idempotent and open-world
// (it reads whatever page the browser shows).
const tool::ToolDefinition& page_tool_definition();

// One call, the checks in order: an object with a text "action"; "pid", an
// integer in the signed 32-bit range; "window_id", a non-negative integer;
// then the action.
tool::ToolResult page_tool_run(PageBackend& backend, const tool::CallContext& context, const Json& arguments);

class PageTool final : public tool::Tool {
 public:
  explicit PageTool(std::shared_ptr<PageBackend> backend);
  const tool::ToolDefinition& definition() const override;
  tool::ToolResult call(const tool::CallContext& context, Json arguments) const override;

 private:
  std::shared_ptr<PageBackend> backend_;
};

}  // namespace zor::driver::core::page
