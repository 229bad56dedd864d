// The named-pipe seam and the pipes of a worker launch.

#include <gtest/gtest.h>

#include <thread>

#include "driver/core/perception/errors.h"
#include "driver/core/perception/worker/pipes.h"
#include "platform/sim/pipes.h"
#include "platform/child_processes.h"

namespace zor::driver::core::perception {
namespace {

using platform::NamedPipeCreation;
using platform::PipeClientOpen;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimNamedPipes;
namespace flags = platform::pipe_flags;

const Uuid kToken{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0x4d, 0xef, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
const std::string kTokenText = "0123456789ab4def8011223344556677";
const std::u16string kIn = u"\\\\.\\pipe\\zor-perception-0123456789ab4def8011223344556677-in";
const std::u16string kOut = u"\\\\.\\pipe\\zor-perception-0123456789ab4def8011223344556677-out";

std::string launch_error_text(const contract::visual::VisualParseError& error) {
  return error.message + (error.detail ? " | " + *error.detail : std::string(" | -"));
}

NamedPipeCreation inbound(std::u16string name) {
  NamedPipeCreation creation;
  creation.name = std::move(name);
  creation.open_mode = flags::access_inbound | flags::first_pipe_instance | flags::overlapped;
  creation.pipe_mode = flags::reject_remote_clients;
  creation.out_buffer_size = creation.in_buffer_size = 65536;
  return creation;
}

TEST(NamedPipeSeam, ABytePipeCarriesBytesOneWayAndEndsWithBrokenPipe) {
  SimNamedPipes pipes;
  auto server = pipes.create_named_pipe(inbound(u"\\\\.\\pipe\\a"));
  ASSERT_TRUE(server);
  EXPECT_EQ(pipes.connect_named_pipe(*server).error().code, platform::os_error::io_pending);
  auto read_access = pipes.open_pipe_client({u"\\\\.\\PIPE\\A", flags::generic_read, 0, std::nullopt, 3, 0});
  ASSERT_FALSE(read_access);
  EXPECT_EQ(read_access.error().code, platform::os_error::access_denied);
  auto client = pipes.open_pipe_client({u"\\\\.\\PIPE\\A", flags::generic_write, 0, std::nullopt, 3, 0});
  ASSERT_TRUE(client);
  EXPECT_TRUE(pipes.await_connection(*server, {}));
  EXPECT_EQ(pipes.connect_named_pipe(*server).error().code, platform::os_error::pipe_connected);
  EXPECT_EQ(pipes.open_pipe_client({u"\\\\.\\pipe\\a", flags::generic_write, 0, std::nullopt, 3, 0}).error().code,
            platform::os_error::pipe_busy);
  const std::string hello = "hello";
  ASSERT_EQ(pipes.write_file(*client, std::as_bytes(std::span(hello))).value_or(0), 5u);
  EXPECT_EQ(pipes.write_file(*server, std::as_bytes(std::span(hello))).error().code, platform::os_error::access_denied);
  std::byte into[16];
  auto got = pipes.read_file(*server, into);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(into), *got), "hello");
  ASSERT_TRUE(pipes.close_handle(*client));
  EXPECT_EQ(pipes.read_file(*server, into).error().code, platform::os_error::broken_pipe);
  EXPECT_EQ(pipes.connect_named_pipe(*server).error().code, platform::os_error::no_data);
  ASSERT_TRUE(pipes.close_handle(*server));
  EXPECT_FALSE(pipes.registered(u"\\\\.\\pipe\\a"));
  EXPECT_EQ(pipes.open_pipe_client({u"\\\\.\\pipe\\a", flags::generic_write, 0, std::nullopt, 3, 0}).error().code,
            platform::os_error::file_not_found);
  EXPECT_EQ(pipes.open_handles(), 0u);
}

TEST(NamedPipeSeam, ANameTakenAlreadyAndShapesNotModelled) {
  SimNamedPipes pipes;
  ASSERT_TRUE(pipes.create_named_pipe(inbound(u"\\\\.\\pipe\\taken")));
  EXPECT_EQ(pipes.create_named_pipe(inbound(u"\\\\.\\PIPE\\TAKEN")).error().code, platform::os_error::access_denied);
  auto without_first = inbound(u"\\\\.\\pipe\\taken");
  without_first.open_mode &= ~flags::first_pipe_instance;
  EXPECT_EQ(pipes.create_named_pipe(without_first).error().code, platform::os_error::pipe_busy);
  auto message = inbound(u"\\\\.\\pipe\\m");
  message.pipe_mode |= flags::type_message;
  EXPECT_EQ(pipes.create_named_pipe(message).error().code, platform::os_error::invalid_parameter);
  auto duplex = inbound(u"\\\\.\\pipe\\d");
  duplex.open_mode |= flags::access_outbound;
  EXPECT_EQ(pipes.create_named_pipe(duplex).error().code, platform::os_error::invalid_parameter);
  EXPECT_EQ(pipes.create_named_pipe(inbound(u"\\\\.\\mailslot\\x")).error().code, platform::os_error::invalid_name);
}

TEST(NamedPipeSeam, ClosingAnEndEndsAReadWaitingOnIt) {
  SimNamedPipes pipes;
  auto server = pipes.create_named_pipe(inbound(u"\\\\.\\pipe\\wait"));
  ASSERT_TRUE(server);
  auto client = pipes.open_pipe_client({u"\\\\.\\pipe\\wait", flags::generic_write, 0, std::nullopt, 3, 0});
  ASSERT_TRUE(client);
  auto rule = pipes.faults().add(FaultRule{Call::read_pipe, std::nullopt, std::nullopt, FaultAction::block()});
  std::optional<std::uint32_t> code;
  {
    std::jthread reader([&] {
      std::byte into[4];
      auto got = pipes.read_file(*server, into);
      code = got ? 0u : got.error().code;
    });
    EXPECT_TRUE(pipes.faults().wait_until_blocked(rule, 1, std::chrono::seconds(30)));
    EXPECT_TRUE(pipes.close_handle(*server));
    pipes.faults().release(rule);
  }
  EXPECT_EQ(code, platform::os_error::operation_aborted);
}

TEST(LaunchPipes, NamesCreationOrderAndRecords) {
  SimNamedPipes pipes;
  EXPECT_EQ(launch_token_text(kToken), kTokenText);
  auto launch = create_launch_pipes(pipes, 0x5d, [] { return kToken; });
  ASSERT_TRUE(launch) << launch_error_text(launch.error());
  EXPECT_EQ(launch->token, kTokenText);
  EXPECT_EQ(kIn.size(), 59u);
  EXPECT_EQ(kOut.size(), 60u);

  const auto creations = pipes.creations();
  ASSERT_EQ(creations.size(), 2u);
  EXPECT_EQ(creations[0].name, kOut);
  EXPECT_EQ(creations[1].name, kIn);
  EXPECT_EQ(creations[0].open_mode, 0x40080001u);
  EXPECT_EQ(creations[1].open_mode, 0x40080002u);
  for (const auto& creation : creations) {
    EXPECT_EQ(creation.pipe_mode, 8u);
    EXPECT_EQ(creation.max_instances, 1u);
    EXPECT_EQ(creation.out_buffer_size, 65536u);
    EXPECT_EQ(creation.in_buffer_size, 65536u);
    EXPECT_EQ(creation.default_timeout_ms, 0u);
    EXPECT_EQ(creation.security, (platform::KernelSecurityAttributes{24, 0x5d, false}));
  }
  const auto opens = pipes.client_opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].name, kOut);
  EXPECT_EQ(opens[0].desired_access, 0x40000000u);
  EXPECT_EQ(opens[1].name, kIn);
  EXPECT_EQ(opens[1].desired_access, 0x80000000u);
  for (const auto& open : opens) {
    EXPECT_EQ(open.share_mode, 0u);
    EXPECT_EQ(open.security, (platform::KernelSecurityAttributes{24, 0, true}));
    EXPECT_EQ(open.creation_disposition, 3u);
    EXPECT_EQ(open.flags_and_attributes, 0u);
  }
  // Worker ends are inheritable client ends; server ends are not handed out.
  EXPECT_TRUE(pipes.inheritable_handle(launch->request.worker_end()));
  EXPECT_EQ(pipes.inheritable_handle(launch->request.server()).error().code, platform::os_error::invalid_handle);

  auto second = create_launch_pipes(pipes, 0, random_uuid_v4);
  ASSERT_TRUE(second);
  EXPECT_NE(second->token, launch->token);
  EXPECT_EQ(pipes.open_handles(), 8u);
  launch->request.close_worker_end();
  EXPECT_EQ(pipes.open_handles(), 7u);
}

TEST(LaunchPipes, ANameAlreadyPresentFailsTheLaunchWithAccessDenied) {
  SimNamedPipes pipes;
  // Someone else holds the response pipe's name.
  ASSERT_TRUE(pipes.create_named_pipe(inbound(kOut)));
  auto launch = create_launch_pipes(pipes, 0, [] { return kToken; });
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch_error_text(launch.error()), "failed to create a private perception worker protocol pipe | os error 5");
  EXPECT_EQ(launch.error().code, contract::visual::VisualParseErrorCode::worker_launch_failed);
  EXPECT_FALSE(launch.error().retryable);
  EXPECT_EQ(pipes.open_handles(), 1u);
}

TEST(LaunchPipes, EachFailingStepGivesItsRowAndClosesWhatWasMade) {
  struct Case {
    const char* name;
    Call call;
    std::u16string target;
    std::uint32_t code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"create out", Call::create_named_pipe, kOut, 8,
       "failed to create a private perception worker protocol pipe | os error 8"},
      {"create in", Call::create_named_pipe, kIn, 231,
       "failed to create a private perception worker protocol pipe | os error 231"},
      {"open out's worker end", Call::open_pipe_client, kOut, 5,
       "failed to open the worker end of a perception protocol pipe | os error 5"},
      {"open in's worker end", Call::open_pipe_client, kIn, 32,
       "failed to open the worker end of a perception protocol pipe | os error 32"},
      {"connect in", Call::connect_named_pipe, kIn, 232,
       "failed to connect a private perception worker protocol pipe | os error 232"},
      {"connect out", Call::connect_named_pipe, kOut, 6,
       "failed to connect a private perception worker protocol pipe | os error 6"},
  };
  for (const Case& c : cases) {
    SimNamedPipes pipes;
    pipes.faults().add(FaultRule{c.call, FaultTarget::path(c.target), std::nullopt, FaultAction::fail(c.code)});
    auto launch = create_launch_pipes(pipes, 0, [] { return kToken; });
    ASSERT_FALSE(launch) << c.name;
    EXPECT_EQ(launch_error_text(launch.error()), c.expected) << c.name;
    EXPECT_EQ(pipes.open_handles(), 0u) << c.name;
    EXPECT_FALSE(pipes.registered(kIn)) << c.name;
    EXPECT_FALSE(pipes.registered(kOut)) << c.name;
  }
  // A connection reported pending completes once the worker end is there
  // (it is: the launch opened it), and 535 counts as connected.
  SimNamedPipes pending;
  pending.faults().add(FaultRule{Call::connect_named_pipe, FaultTarget::path(kIn), std::nullopt, FaultAction::fail(997)});
  pending.faults().add(FaultRule{Call::connect_named_pipe, FaultTarget::path(kOut), std::nullopt, FaultAction::fail(535)});
  auto launch = create_launch_pipes(pending, 0, [] { return kToken; });
  EXPECT_TRUE(launch) << (launch ? "" : launch_error_text(launch.error()));
  SimNamedPipes aborted;
  aborted.faults().add(FaultRule{Call::connect_named_pipe, FaultTarget::path(kIn), std::nullopt, FaultAction::fail(997)});
  aborted.faults().add(FaultRule{Call::await_pipe_connection, std::nullopt, std::nullopt, FaultAction::fail(995)});
  auto failed = create_launch_pipes(aborted, 0, [] { return kToken; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(launch_error_text(failed.error()), "failed to connect a private perception worker protocol pipe | os error 995");
  EXPECT_EQ(aborted.open_handles(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::perception

namespace zor::driver::core::perception {
namespace {

TEST(ChildStandardHandles, AGivenHandleAndAPipeForTheSameSlotAreRefused) {
  auto children = platform::make_host_child_processes({});
  platform::ChildCreation creation;
  creation.executable = "/bin/true";
  creation.standard_input = platform::ChildInput::pipe;
  creation.standard_input_handle = platform::InheritedHandle{0};
  auto created = children->create(creation);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, 22u);  // EINVAL
  creation.standard_input = platform::ChildInput::none;
  creation.standard_input_handle = platform::InheritedHandle{-1};
  created = children->create(creation);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, 22u);
}

}  // namespace
}  // namespace zor::driver::core::perception
