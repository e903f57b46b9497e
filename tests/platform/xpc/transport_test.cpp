/*
 * Exercises a listener through its fixture: real clients via velmora_client_t, and raw sockets via
 * raw_connect and read_acceptance that send hand-built bytes. Tests then check the fixture's
 * shared record (peers_, accepted_, invalidated_) under lock_, along with its warning line count.
 * They cover ordered replies, refusal, malformed or late input, frames from another process or
 * carrying descriptors, the connection limit, and a slow decision. Fixture knobs (accept_clients_,
 * before_decision_, connection_limits_) take effect only if set before the connection is made or,
 * for limits, before SetUp builds the listener.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "client/velmora_client.h"
#include "platform/xpc/activation.h"
#include "platform/xpc/arguments.h"
#include "platform/xpc/wire.h"
#include "tests/platform/xpc/transport_fixture.h"
#include "tests/support/files.h"
#include "tests/support/scratch_directory.h"

namespace {

using namespace std::chrono_literals;
using platform::property_list::plist_ptr_t;

std::vector<std::uint8_t> request_frame(std::uint64_t seq, const char* op,
                                        std::vector<plist_ptr_t> args) {
  // Builds one encoded request dictionary of seq, op and args; the encoded bytes are taken with
  // value(), so every caller relies on encoding succeeding.
  const plist_ptr_t request(plist_new_dict());
  plist_t array = plist_new_array();
  for (auto& value : args)
    plist_array_append_item(array, value.release());
  plist_dict_set_item(request.get(), "seq", plist_new_uint(seq));
  plist_dict_set_item(request.get(), "op", plist_new_string(op));
  plist_dict_set_item(request.get(), "args", array);
  return platform::xpc_wire::encode(request.get()).value();
}

std::vector<plist_ptr_t> strings(const char* text) {
  std::vector<plist_ptr_t> list;
  list.push_back(platform::xpc_value(std::string(text)));
  return list;
}

std::optional<std::string> echo(velmora_client_t& client, const char* text) {
  return platform::xpc_string(client.call("echo:", strings(text)).get());
}

// The status is dropped here; tests that need refused or unreachable call connect themselves.
std::optional<velmora_client_t> connect_client(const std::string& path) {
  velmora_client_t::connect_status_t status{};
  return velmora_client_t::connect(path, &status);
}

TEST_F(TransportTest, AcceptedClientGetsRepliesInOrderWithItsPeerRecorded) {
  auto client = connect_client(socket_path_);
  ASSERT_TRUE(client);
  EXPECT_EQ(echo(*client, "first"), "first");
  std::vector<plist_ptr_t> numbers;
  numbers.push_back(platform::xpc_value(std::int32_t{-7}));
  numbers.push_back(platform::xpc_value(std::int32_t{3}));
  // -7 + 3 = -4 checks that signed integer arguments survive the round trip.
  EXPECT_EQ(platform::xpc_integer(client->call("add:to:", std::move(numbers)).get()), -4);
  EXPECT_EQ(echo(*client, "third"), "third");

  const std::lock_guard guard(lock_);
  // One connection means one decision, so exactly one peer is recorded; the client runs in this
  // process, hence its pid and uid.
  ASSERT_EQ(peers_.size(), 1u);
  EXPECT_EQ(peers_[0].pid, ::getpid());
  EXPECT_EQ(peers_[0].uid, ::getuid());
  EXPECT_EQ(invalidated_, 0);
}

TEST_F(TransportTest, ClientLeavingRunsTheInvalidationHandlerOnce) {
  {
    auto client = connect_client(socket_path_);
    ASSERT_TRUE(client);
    EXPECT_EQ(echo(*client, "x"), "x");
  }
  // The extra 50 ms gives a late second invalidation time to show up before the count is checked.
  EXPECT_TRUE(wait_invalidations(1, 2s));
  std::this_thread::sleep_for(50ms);
  const std::lock_guard guard(lock_);
  EXPECT_EQ(invalidated_, 1);
  EXPECT_EQ(warning_lines(), 0) << "a client that leaves between requests is not an error";
}

TEST_F(TransportTest, RefusedClientIsClosedWithoutAcceptance) {
  accept_clients_ = false;
  velmora_client_t::connect_status_t status{};
  EXPECT_FALSE(velmora_client_t::connect(socket_path_, &status));
  EXPECT_EQ(status, velmora_client_t::connect_status_t::refused);
  const std::lock_guard guard(lock_);
  // The delegate was still asked (one peer recorded), but with accept_clients_ false nothing was
  // accepted.
  EXPECT_EQ(peers_.size(), 1u);
  EXPECT_EQ(accepted_, 0);
}

TEST_F(TransportTest, UnreachableSocketIsReportedAsSuch) {
  velmora_client_t::connect_status_t status{};
  EXPECT_FALSE(velmora_client_t::connect(directory_.path("nothing.socket"), &status));
  EXPECT_EQ(status, velmora_client_t::connect_status_t::unreachable);
}

TEST_F(TransportTest, SocketIsOpenToEveryLocalUser) {
  struct stat status {};
  ASSERT_EQ(::stat(socket_path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // Read and write for owner, group and others.
  EXPECT_EQ(status.st_mode & 0777, 0666u);
}

// Each malformed input ends only its own connection, after exactly one warning line; a client
// connected beside it goes on being served.
struct bad_input_t {
  // Labels the case in SCOPED_TRACE and is also the text the bystander echoes afterwards.
  const char* name;
  std::vector<std::uint8_t> bytes;
  // When true, the write side is shut after sending so the server sees the stream end inside the
  // frame; other cases must be ended by the server on its own, the stalled one by the frame time
  // limit.
  bool close_after;
};

std::vector<bad_input_t> bad_inputs() {
  std::vector<plist_ptr_t> wrong_type;
  wrong_type.push_back(platform::xpc_value(true));
  std::vector<plist_ptr_t> too_many = strings("a");
  too_many.push_back(platform::xpc_value(std::string("b")));
  std::vector<plist_ptr_t> out_of_range;
  // 1 << 40 is 1099511627776, beyond any 32-bit integer that add:to: accepts.
  out_of_range.push_back(plist_ptr_t(plist_new_uint(std::uint64_t{1} << 40)));
  out_of_range.push_back(platform::xpc_value(std::int32_t{1}));

  const plist_ptr_t not_a_dictionary(plist_new_array());
  const plist_ptr_t no_seq(plist_new_dict());
  plist_dict_set_item(no_seq.get(), "op", plist_new_string("echo:"));
  plist_dict_set_item(no_seq.get(), "args", plist_new_array());

  std::vector<std::uint8_t> truncated = request_frame(1, "echo:", strings("cut short"));
  // Dropping the last 3 bytes leaves an incomplete frame.
  truncated.resize(truncated.size() - 3);

  return {
      {"oversized", {0x00, 0x10, 0x00, 0x01}, false},
      {"garbage", {0, 0, 0, 8, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'}, false},
      {"empty frame", {0, 0, 0, 0}, false},
      {"truncated", truncated, true},
      {"stalled mid-frame", {0, 0}, false},
      {"unknown op", request_frame(1, "format_disk:", {}), false},
      {"wrong argument type", request_frame(1, "echo:", std::move(wrong_type)), false},
      {"wrong argument count", request_frame(1, "echo:", std::move(too_many)), false},
      {"integer out of range", request_frame(1, "add:to:", std::move(out_of_range)), false},
      {"not a dictionary", platform::xpc_wire::encode(not_a_dictionary.get()).value(), false},
      {"no seq", platform::xpc_wire::encode(no_seq.get()).value(), false},
  };
}

// Every case uses a fresh raw connection; warnings are compared against the count before it, while
// invalidations are cumulative, hence ++ended.
TEST_F(TransportTest, MalformedInputEndsOnlyThatConnectionAfterOneWarning) {
  auto bystander = connect_client(socket_path_);
  ASSERT_TRUE(bystander);
  int ended = 0;
  for (const auto& input : bad_inputs()) {
    SCOPED_TRACE(input.name);
    const int warnings_before = warning_lines();
    const auto fd = raw_connect();
    ASSERT_TRUE(fd);
    ASSERT_TRUE(read_acceptance(fd.get()));
    send_bytes(fd.get(), input.bytes);
    if (input.close_after) ::shutdown(fd.get(), SHUT_WR);
    EXPECT_TRUE(closed_within(fd.get(), 2s));
    EXPECT_TRUE(wait_invalidations(++ended, 2s));
    EXPECT_EQ(warning_lines(), warnings_before + 1);
    // The bystander's echo after each case shows its own connection outlived the bad one.
    EXPECT_EQ(echo(*bystander, input.name), input.name);
  }
}

// The time limit covers a whole frame: a client sending a byte of it now and then, each well
// within the limit of 200 ms, is still ended once the frame as a whole has taken longer.
TEST_F(TransportTest, FrameSentByteByByteEndsAtTheTimeLimitOfTheWholeFrame) {
  const auto fd = raw_connect();
  ASSERT_TRUE(fd);
  ASSERT_TRUE(read_acceptance(fd.get()));
  const std::vector<std::uint8_t> frame = request_frame(1, "echo:", strings("one byte at a time"));
  bool ended = false;
  // Stops one byte short of the whole frame, so no complete request ever arrives; each byte is
  // followed by up to 50 ms watching for closure, so a 100-byte frame would take at least 99 × 50
  // ms, far past the 200 ms limit.
  for (std::size_t sent = 0; sent + 1 < frame.size() && !ended; ++sent) {
    // A failed send means the server has already dropped the connection, which also counts as
    // ended.
    ended = ::send(fd.get(), &frame[sent], 1, MSG_NOSIGNAL) != 1 || closed_within(fd.get(), 50ms);
  }
  EXPECT_TRUE(ended) << "the frame took " << 50 * frame.size() << " ms";
  EXPECT_TRUE(wait_invalidations(1, 2s));
  EXPECT_EQ(warning_lines(), 1);
}

// Beyond the connection limit clients wait on the socket, before any decision about them, with
// one line for a burst of them; a place that frees up is taken by the first of them.
class LimitedTransportTest : public TransportTest {
 protected:
  void SetUp() override {
    // Must precede the base SetUp, which builds the listener; the total of 2 binds long before the
    // per-user 64.
    connection_limits_ = platform::xpc_connection_limits_t{.per_user = 64, .total = 2};
    TransportTest::SetUp();
  }
};

TEST_F(LimitedTransportTest, ClientsBeyondTheLimitWaitForAPlaceWithOneLine) {
  auto first = connect_client(socket_path_);
  auto second = connect_client(socket_path_);
  ASSERT_TRUE(first && second);
  std::vector<platform::unique_fd_t> waiting;
  // The third to fifth connections exceed the total of 2 and must get neither an acceptance nor a
  // close within 200 ms.
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(raw_connect());
    ASSERT_TRUE(waiting.back());
  }
  for (const auto& fd : waiting) {
    pollfd entry{fd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 200), 0) << "answered or closed beyond the limit";
  }
  EXPECT_EQ(warning_lines(), 1);
  EXPECT_EQ(echo(*second, "still served"), "still served");
  {
    const std::lock_guard guard(lock_);
    // Only the two served clients reached the delegate; the three waiting ones were never asked
    // about.
    EXPECT_EQ(peers_.size(), 2u) << "the delegate was asked about a client beyond the limit";
  }
  // Dropping one client frees a place, which the first waiting connection must receive.
  first.reset();
  pollfd entry{waiting.front().get(), POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1) << "no place given to the waiting clients";
  EXPECT_TRUE(read_acceptance(waiting.front().get()));
}

TEST_F(TransportTest, BytesSentBeforeAcceptanceCloseTheConnection) {
  std::promise<void> written;
  auto written_future = written.get_future().share();
  // The decision is held until the bytes are written, so the early frame is certain to be waiting
  // when the server decides; the shared_future is copied in because the hook must be copyable.
  before_decision_ = [written_future] { written_future.wait(); };
  const auto fd = raw_connect();
  ASSERT_TRUE(fd);
  send_bytes(fd.get(), request_frame(1, "echo:", strings("too early")));
  written.set_value();
  EXPECT_FALSE(read_acceptance(fd.get()));
  EXPECT_TRUE(wait_invalidations(1, 2s));
  EXPECT_EQ(warning_lines(), 1);
}

TEST_F(TransportTest, FrameFromAnotherProcessEndsTheConnection) {
  const auto fd = raw_connect();
  ASSERT_TRUE(fd);
  ASSERT_TRUE(read_acceptance(fd.get()));
  const auto frame = request_frame(1, "echo:", strings("from a child"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The forked child sends on the inherited socket under a different pid than the peer recorded at
  // acceptance; _exit keeps the child from running this process's exit handlers.
  if (child == 0) {
    const bool sent = ::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(frame.size());
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(closed_within(fd.get(), 2s))
      << "no reply may go to a process that was handed the socket";
  EXPECT_TRUE(wait_invalidations(1, 2s));
  EXPECT_EQ(warning_lines(), 1);
}

TEST_F(TransportTest, FrameCarryingADescriptorEndsTheConnection) {
  const auto fd = raw_connect();
  ASSERT_TRUE(fd);
  ASSERT_TRUE(read_acceptance(fd.get()));
  auto frame = request_frame(1, "echo:", strings("with a descriptor"));
  iovec io{frame.data(), frame.size()};
  // Sized by CMSG_SPACE and aligned for cmsghdr so CMSG_FIRSTHDR finds room for one descriptor.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&header);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  const int passed = STDIN_FILENO;
  std::memcpy(CMSG_DATA(c), &passed, sizeof(passed));
  // sendmsg counts only payload bytes; the descriptor travels as ancillary data.
  ASSERT_EQ(::sendmsg(fd.get(), &header, MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  EXPECT_TRUE(closed_within(fd.get(), 2s));
  EXPECT_EQ(warning_lines(), 1);
}

TEST_F(TransportTest, ConnectionsAreServedSideBySide) {
  auto held = connect_client(socket_path_);
  auto other = connect_client(socket_path_);
  ASSERT_TRUE(held && other);
  auto held_reply = std::async(std::launch::async, [&] {
    return platform::xpc_string(held->call("hold:", strings("held")).get());
  });
  EXPECT_EQ(echo(*other, "not blocked"), "not blocked");
  // A timeout here shows hold: is really pending on the server while the other connection is
  // answered.
  EXPECT_EQ(held_reply.wait_for(100ms), std::future_status::timeout);
  object_->release_holds();
  EXPECT_EQ(held_reply.get(), "held");
}

// The decision about a client runs on its own connection's queue: one that takes long (a large
// or stalling client to validate) holds up no other client, and counts as undecided meanwhile.
TEST_F(TransportTest, SlowDecisionAboutOneClientHoldsUpNoOther) {
  std::promise<void> first_deciding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> decisions{0};
  before_decision_ = [&] {
    // Only the first decision blocks; every later one returns at once.
    if (decisions++ > 0) return;
    first_deciding.set_value();
    // The 10 s cap keeps the listener from hanging forever if the test fails before release.
    released.wait_for(10s);
  };
  const auto slow = raw_connect();
  ASSERT_TRUE(slow);
  ASSERT_EQ(first_deciding.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(listener_->has_undecided_clients());

  auto other = std::async(std::launch::async, [&] { return connect_client(socket_path_); });
  ASSERT_EQ(other.wait_for(3s), std::future_status::ready) << "the other client waited";
  auto client = other.get();
  ASSERT_TRUE(client);
  EXPECT_EQ(echo(*client, "not blocked"), "not blocked");
  // The slow client stays undecided even after another one was accepted.
  EXPECT_TRUE(listener_->has_undecided_clients());

  release.set_value();
  EXPECT_TRUE(read_acceptance(slow.get()));
  EXPECT_FALSE(listener_->has_undecided_clients());
}

TEST_F(TransportTest, DestroyingTheListenerEndsLiveConnections) {
  auto client = connect_client(socket_path_);
  ASSERT_TRUE(client);
  // Destroying the listener must close the live client's socket and invalidate it exactly once.
  listener_.reset();
  EXPECT_TRUE(closed_within(client->socket(), 2s));
  const std::lock_guard guard(lock_);
  EXPECT_EQ(invalidated_, 1);
}

TEST(ListeningSocket, StaleSocketFileIsReplacedButOtherFilesAreKept) {
  const test_support::scratch_directory_t directory;
  const std::string stale = directory.path("stale.socket");
  std::string error;
  { const auto first = platform::listening_socket(stale, &error); }
  EXPECT_TRUE(platform::listening_socket(stale, &error)) << error;

  const std::string regular = directory.path("regular.file");
  ASSERT_TRUE(test_support::write_text(regular, "keep me"));
  // A regular file at the path is refused with an error text and left as it was.
  EXPECT_FALSE(platform::listening_socket(regular, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(test_support::read_text(regular), "keep me");
}

}  // namespace
