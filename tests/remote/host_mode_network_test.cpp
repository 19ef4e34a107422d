// Maintenance mode on real networks: the internet mode on a taken or unusable UDP port, its stop
// as a QUIC client and the DHT swarm see it, the bounded exit step, and the LAN listener in the
// NAT test network.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "core/bytes.h"
#include "core/command_line.h"
#include "host_mode_fixture.h"
#include "p2p/p2p_log.h"
#include "p2p/rendezvous.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/udp_socket.h"
#include "quic_test_support.h"
#include "remote/host_info.h"
#include "shell/data_dir.h"
#include "support/dht_swarm.h"
#include "support/net_peers.h"

namespace quorvant::remote {
namespace {

using namespace std::chrono_literals;
using fixture::HostModeTest;
using fixture::OWNER_LOGIN;
using testing::eventually;
using fixture::port_of;

std::string internet_state() {
  Json internet = HostModeTest::info()["internet"];
  return internet.is_object() ? internet["state"].get<std::string>() : "";
}

// Every later socket() for datagrams, in every thread of this process, fails with EACCES.
bool refuse_datagram_sockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xf),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOCK_DGRAM, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

// The child of the test below: a start in a process that may open no UDP socket (run only
// through that test, which prepared the account and the machine root).
TEST(HostModeChild, DISABLED_StartsWithoutDatagramSockets) {
  shell::resolve_start_up_paths();
  register_remote_commands();
  ASSERT_TRUE(refuse_datagram_sockets());
  auto status = shell::invoke_command("service_host_start", OWNER_LOGIN);
  std::cout << "STATUS " << (status ? core::to_compact(*status) : status.error()) << std::endl;
  host_stop();
}

TEST_F(HostModeTest, WithoutUdpTheModeRunsOnTheLocalNetworkAlone) {
  auto self = platform::current_exe_path();
  ASSERT_TRUE(self);
  auto run = platform::run_captured(
      {*self,
       core::build_command_line({*self, "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=HostModeChild.DISABLED_StartsWithoutDatagramSockets"})
           .value(),
       {}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->out;
  size_t at = run->out.find("STATUS ");
  ASSERT_NE(at, std::string::npos) << run->out;
  auto line = run->out.substr(at + 7, run->out.find('\n', at) - at - 7);
  Json status = Json::parse(line);
  ASSERT_TRUE(status.is_object()) << line;
  EXPECT_TRUE(status["enabled"].get<bool>());
  EXPECT_EQ(status["internet"], nullptr);
  EXPECT_EQ(status["addresses"], Json::array());
  ASSERT_EQ(status["log"].size(), 2u);
  EXPECT_EQ(status["log"][0]["what"], "Режим обслуживания включён, порт " + std::to_string(port_of(status)));
  std::string failure = status["log"][1]["what"];
  EXPECT_TRUE(failure.starts_with("Через интернет не включилось: UDP-порт не открылся: ")) << failure;
  EXPECT_EQ(status["log"][1]["ok"], false);
}

TEST_F(HostModeTest, TakenUdpPortMovesTheInternetModeToAnotherPort) {
  QUORVANT_REQUIRE_NET_FRAME();
  auto taken = platform::UdpSocket::create(platform::IpFamily::v4);
  ASSERT_TRUE(taken && taken->bind({platform::IpAddress::v4(0, 0, 0, 0), HOST_PORT}));
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE((*status)["internet"].is_object());
  EXPECT_EQ((*status)["internet"]["error"], nullptr);
  // The host loop names its socket's port once its start phase is over.
  std::string line;
  ASSERT_TRUE(eventually(
      [&] {
        std::string log = read_text(p2p::p2p_log_path());
        size_t at = log.find("хост: порт ");
        if (at == std::string::npos) return false;
        line = log.substr(at, log.find(',', at) - at);
        return true;
      },
      "the host's port in the log"));
  EXPECT_NE(line, "хост: порт " + std::to_string(HOST_PORT));
  EXPECT_NE(line, "хост: порт 0");
}

struct SwarmHostTest : HostModeTest {
  void SetUp() override {
    HostModeTest::SetUp();
    if (!quorvant::testing::in_net_frame()) return;
    ASSERT_NO_FATAL_FAILURE(quorvant::testing::start_swarm(swarm));
    options_.dht = nullptr;  // the process-wide node, bootstrapped from the swarm
    set_host_mode_options(options_);
    write_net_settings(R"({"stunServers": ["127.0.0.1:9"], "resolverV4": "127.0.0.1:9", "resolverV6": "[::1]:9",
                           "igdRootUrl": "http://127.0.0.1:9/igd.xml", "dhtTestNetwork": true, "dhtBootstrap": [")" +
                       swarm->addresses().front() + R"("]})");
  }
  // The host record on the swarm, opened with the keys of `code`: (sequence, addresses).
  std::optional<std::pair<std::int64_t, std::vector<platform::SockAddr>>> host_record(const std::string& code) {
    auto keys = p2p::derive_pairing_key(code);
    std::string answer = swarm->ask("open " + core::to_hex(keys.host_seed) + " " + core::to_hex(keys.record_key) + " host");
    std::istringstream words(answer);
    std::string tag, plain;
    std::int64_t seq = 0;
    if (!(words >> tag >> seq >> plain) || tag != "PLAIN") return std::nullopt;
    auto text = core::bytes_from_hex(plain);
    auto record = text ? p2p::record_from_json(core::to_string(*text)) : std::nullopt;
    if (!record) return std::nullopt;
    return std::make_pair(seq, record->addrs);
  }
  std::optional<quorvant::testing::DhtSwarm> swarm;
};

TEST_F(SwarmHostTest, StoppingClosesTheEndpointWithOffAndWithdrawsTheRecord) {
  QUORVANT_REQUIRE_NET_FRAME();
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::string code = (*status)["code"];
  ASSERT_TRUE(eventually([] { return internet_state() != "starting"; }));
  ASSERT_EQ(internet_state(), "ready") << core::to_compact(info()["internet"]);
  auto published = host_record(code);
  ASSERT_TRUE(published);

  auto client = p2p::fixture::open_endpoint(false);
  auto conn = client->connect(*platform::SockAddr::parse("127.0.0.1:" + std::to_string(HOST_PORT)), 30s);
  ASSERT_TRUE(conn) << conn.error();
  // A stream with a first byte: the host hands it to admission, where its handshake waits for the code.
  auto stream = (*conn)->open_stream(30s);
  ASSERT_TRUE(stream) << stream.error();
  const std::uint8_t byte[] = {0};
  ASSERT_EQ((*conn)->write(*stream, byte, 30s).outcome, p2p::StreamOutcome::data);
  auto host = shared();
  ASSERT_TRUE(eventually([&] { return host->gate->running() > 0; }));
  EXPECT_EQ(shell::invoke_command("service_host_stop", Json::object()).value(), Json(nullptr));
  auto closed = (*conn)->wait_closed(60s);
  ASSERT_TRUE(closed);
  EXPECT_NE(closed->find("«off»"), std::string::npos) << *closed;

  std::optional<std::pair<std::int64_t, std::vector<platform::SockAddr>>> withdrawn;
  EXPECT_TRUE(eventually(
      [&] {
        withdrawn = host_record(code);
        return withdrawn && withdrawn->first > published->first;
      },
      "the withdrawn record"));
  ASSERT_TRUE(withdrawn);
  EXPECT_TRUE(withdrawn->second.empty());
}

// The exit step with a withdrawal that cannot finish: the mode is off (and logged) before the
// host loop starts the withdrawal, and the step returns at its bound.
TEST_F(HostModeTest, ExitStepStopsFirstAndWaitsOnlyItsBoundForTheWithdrawal) {
  std::mutex lock;
  std::condition_variable released;
  bool hold = false, release = false;
  std::optional<bool> enabled_at_withdrawal;
  dht_->on_call([&](bool put) {
    std::unique_lock held(lock);
    if (!put || !hold) return;
    held.unlock();
    bool enabled = info()["enabled"].get<bool>();
    held.lock();
    enabled_at_withdrawal = enabled;
    released.wait_for(held, 120s, [&] { return release; });
  });
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(eventually([] { return internet_state() == "ready"; }));
  {
    std::lock_guard held(lock);
    hold = true;
  }
  auto began = std::chrono::steady_clock::now();
  host_stop_for_exit();
  auto took = std::chrono::steady_clock::now() - began;
  {
    std::lock_guard held(lock);
    EXPECT_EQ(enabled_at_withdrawal, false);
    release = true;
    released.notify_all();
  }
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(info()["log"][0]["what"], "Режим обслуживания выключен");
  shell::wait_all_background();
  auto keys = p2p::derive_pairing_key((*status)["code"].get<std::string>());
  auto item = dht_->get_latest_item(keys.host_seed);
  ASSERT_TRUE(item);
  auto text = p2p::open_record_value(keys, p2p::RecordRole::host, item->value);
  ASSERT_TRUE(text);
  EXPECT_TRUE(p2p::record_from_json(*text).value().addrs.empty());
}

bool topology(const std::string& args) { return quorvant::testing::nat_topology(args); }

bool ip(const std::string& args) {
  auto run = platform::run_captured({"/usr/sbin/ip", "ip " + args, {}});
  return run && run->exit_code == 0;
}

// From namespace `netns`: connects to `to`, sends bytes that are no handshake, reads until closed.
bool poke_from(const std::string& netns, const std::string& to_ip, std::uint16_t port) {
  std::string script = "import socket\ns = socket.create_connection(('" + to_ip + "', " + std::to_string(port) +
                       "), 30)\ns.sendall(b'x' * 64)\ns.settimeout(60)\ntry:\n  s.recv(16)\nexcept OSError:\n  pass\n";
  auto run = platform::run_captured({"/usr/sbin/ip", core::build_command_line({"ip", "netns", "exec", netns, "/usr/bin/python3", "-c", script}).value(), {}});
  return run && run->exit_code == 0;
}

struct NatHostTest : HostModeTest {
  void TearDown() override {
    HostModeTest::TearDown();
    topology("down");
  }
};

TEST_F(NatHostTest, PublicPeersAreRefusedAndLanPeersAdmittedAndTheLanAddressShown) {
  QUORVANT_REQUIRE_NET_FRAME();
  ASSERT_TRUE(topology("up none"));  // this namespace is 169.254.1.2 behind the router 169.254.1.1
  auto status = start();
  ASSERT_TRUE(status) << status.error();
  std::uint16_t port = port_of(*status);
  EXPECT_EQ((*status)["addresses"], Json::array({"169.254.1.2"}));

  EXPECT_TRUE(poke_from("public", "169.254.1.2", port));
  EXPECT_TRUE(eventually([] { return log_count("192.0.2.2 | Отклонено: адрес не из локальной сети | false") == 1; }));
  EXPECT_TRUE(poke_from("router", "169.254.1.2", port));
  auto admitted = [] {
    for (const auto& line : log_lines())
      if (line.starts_with("169.254.1.1 | Отклонено: ") && line != "169.254.1.1 | Отклонено: адрес не из локальной сети | false")
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(admitted));  // its session ran, and its handshake was the one refused

  // Only a public source address on the way out: no address to show.
  ASSERT_TRUE(ip("addr add 192.0.2.77/32 dev lan0"));
  ASSERT_TRUE(ip("route replace default via 169.254.1.1 dev lan0 src 192.0.2.77"));
  EXPECT_EQ(info()["addresses"], Json::array());
  EXPECT_EQ(lan_address(), std::nullopt);
}

}  // namespace
}  // namespace quorvant::remote
