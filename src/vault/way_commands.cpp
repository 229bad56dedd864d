#include "src/vault/way_commands.h"

#include <functional>

namespace zor::app::vault {

namespace server = infra::device_agent::server;

namespace {

const WayProblem kUnable{WayProblem::Kind::unable, 0};

CommandAnswer problem_answer(const WayProblem& problem) { return std::unexpected(way_problem_to_json(problem)); }

}  // namespace

bool way_name_well_formed(std::string_view way) {
  if (way.size() < kWayNameMinBytes || way.size() > kWayNameMaxBytes) return false;
  if (!way.starts_with("vw_")) return false;
  for (const char c : way) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

Json way_problem_to_json(const WayProblem& problem) {
  Json out = Json::object();
  switch (problem.kind) {
    case WayProblem::Kind::cancelled: out["problem"] = "cancelled"; break;
    case WayProblem::Kind::missing: out["problem"] = "missing"; break;
    case WayProblem::Kind::unable:
      out["problem"] = "unable";
      out["code"] = problem.code;
      break;
  }
  return out;
}

std::expected<void, WayProblem> way_store_make(std::string) { return std::unexpected(kUnable); }

std::expected<std::string, WayProblem> way_store_reveal(std::string, std::string) { return std::unexpected(kUnable); }

std::expected<void, WayProblem> way_store_forget(std::string) { return {}; }

server::BlockingPool& way_store_pool() {
  static server::BlockingPool pool(4);
  return pool;
}

boost::asio::awaitable<CommandAnswer> vault_secret_new(std::string way, const WayStore& store, server::BlockingPool& pool) {
  if (!way_name_well_formed(way)) co_return problem_answer({WayProblem::Kind::missing, 0});
  auto step = store.make;
  // The job and the awaitable are named: g++ 12 may destroy a temporary of
  // a co_await expression twice.
  std::function<std::expected<void, WayProblem>()> job = [step = std::move(step), way = std::move(way)]() mutable {
    return step(std::move(way));
  };
  auto task = server::await_blocking(pool, std::move(job));
  auto result = co_await std::move(task);
  if (!result) co_return problem_answer(kUnable);
  if (!*result) co_return problem_answer(result->error());
  co_return Json(nullptr);
}

boost::asio::awaitable<CommandAnswer> vault_secret(std::string way, std::string reason, const WayStore& store,
                                                   server::BlockingPool& pool) {
  if (!way_name_well_formed(way)) co_return problem_answer({WayProblem::Kind::missing, 0});
  auto step = store.reveal;
  std::function<std::expected<std::string, WayProblem>()> job = [step = std::move(step), way = std::move(way),
                                                                 reason = std::move(reason)]() mutable {
    return step(std::move(way), std::move(reason));
  };
  auto task = server::await_blocking(pool, std::move(job));
  auto result = co_await std::move(task);
  if (!result) co_return problem_answer(kUnable);
  if (!*result) co_return problem_answer(result->error());
  co_return Json(std::move(**result));
}

boost::asio::awaitable<CommandAnswer> vault_secret_forget(std::string way, const WayStore& store,
                                                          server::BlockingPool& pool) {
  // Nothing to forget under a name that cannot be one.
  if (!way_name_well_formed(way)) co_return Json(nullptr);
  auto step = store.forget;
  std::function<std::expected<void, WayProblem>()> job = [step = std::move(step), way = std::move(way)]() mutable {
    return step(std::move(way));
  };
  auto task = server::await_blocking(pool, std::move(job));
  auto result = co_await std::move(task);
  if (!result) co_return problem_answer(kUnable);
  if (!*result) co_return problem_answer(result->error());
  co_return Json(nullptr);
}

}  // namespace zor::app::vault
