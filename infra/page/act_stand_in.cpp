#include "infra/page/act_stand_in.h"

#include <string>

namespace zor::infra::page {

PageAction page_act(std::string_view action) {
  return [name = std::string(action)](CdpSession&, const PageWait&) -> std::expected<ActOutcome, std::string> {
    return std::unexpected(name + " isn't built yet: the page actions are still to come");
  };
}

}  // namespace zor::infra::page
