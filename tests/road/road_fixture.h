// Two copies of the program, the owner's and the helper's, each with its own accounts, machine
// root and data directory, for the whole road of a maintenance session.
#pragma once

#include <gtest/gtest.h>

#include "road/harness/instance.h"
#include "road/harness/owner_page.h"
#include "support/test_machine.h"

namespace quorvant::road::fixture {

using namespace std::chrono_literals;

inline constexpr const char* OWNER_LOGIN = "owner";
inline constexpr const char* HELPER_LOGIN = "vera.helper";
inline constexpr const char* PASSWORD = "correct horse battery";
inline constexpr const char* KICKED = "Владелец ПК отключил сеанс";

inline bool kind_is(const Json& payload, const char* kind) { return payload.value("kind", "") == kind; }

class RoadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The helper first, so its exit step says bye to an owner that still listens.
    helper_.reset();
    owner_.reset();
  }

  // Starts both copies with accounts; the owner's page half answers as the page does.
  void start_pair(const InstanceOptions& owner, const InstanceOptions& helper) {
    auto started_owner = Instance::start(root_.path(), owner);
    ASSERT_TRUE(started_owner) << started_owner.error();
    owner_ = std::move(*started_owner);
    auto started_helper = Instance::start(root_.path(), helper);
    ASSERT_TRUE(started_helper) << started_helper.error();
    helper_ = std::move(*started_helper);
    for (auto [copy, login] : {std::pair{owner_.get(), OWNER_LOGIN}, std::pair{helper_.get(), HELPER_LOGIN}}) {
      auto account = copy->invoke("account_set", Json{{"login", login}, {"password", PASSWORD}});
      ASSERT_TRUE(account) << account.error();
    }
    attach_owner_page(*owner_);
  }

  // Maintenance mode on, with `relay` when given; its status.
  Json start_maintenance(std::optional<std::string> relay = {}) {
    Json args{{"login", OWNER_LOGIN}, {"password", PASSWORD}};
    if (relay) args["relay"] = *relay;
    auto status = owner_->invoke("service_host_start", args);
    EXPECT_TRUE(status) << status.error();
    return status.value_or(Json::object());
  }

  // service_connect from the helper's copy: by `addr`, or by the code alone when it is empty.
  std::expected<Json, std::string> connect(const std::string& code, const std::string& addr,
                                           std::optional<std::string> relay = {}) {
    Json args{{"addr", addr}, {"code", code}, {"login", HELPER_LOGIN}, {"password", PASSWORD}};
    if (relay) args["relay"] = *relay;
    return helper_->invoke("service_connect", args);
  }

  std::expected<Json, std::string> call(const std::string& cmd) {
    return helper_->invoke("service_call", Json{{"cmd", cmd}, {"args", Json::object()}});
  }

  // The "progress" steps and other kinds of the helper's "service-client-event", in order.
  std::vector<std::string> client_events() const {
    std::vector<std::string> out;
    for (const Json& event : helper_->events_named("service-client-event")) {
      std::string kind = event.value("kind", "");
      out.push_back(kind == "progress" ? event.value("step", "") : kind);
    }
    return out;
  }

  ::quorvant::testing::TempDir root_;
  std::unique_ptr<Instance> owner_, helper_;
};

}  // namespace quorvant::road::fixture
