// Data roots written by tests: a catalog.json and, when wanted, a security module.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_machine.h"

namespace quorvant::tweaks::fixture {

// A tweak object with the required keys; `extra` is appended inside the object (",\"k\":v...").
inline std::string tweak_json(const std::string& id, const std::string& extra = "", const std::string& note = "") {
  return R"({"id":")" + id + R"(","cat":"00","title":"Title )" + id + R"(","desc":"D","note":")" + note +
         R"(","format":"bat",)" +
         R"("apply":"scripts\\)" + id + R"(.bat","applyInteractive":false,"revertInteractive":false,"reboot":false,)" +
         R"("checks":[])" + extra + "}";
}

inline std::string catalog_json(const std::string& tweaks, const std::string& app = "quorvant") {
  return R"({"app":")" + app + R"(","version":"2024.1","moduleApi":1,)" +
         R"("categories":[{"id":"00","name":"Приватность","blurb":"Телеметрия"}],"tweaks":[)" + tweaks + "]}";
}

inline std::string module_json(const std::string& tweaks, const std::string& app = "quorvant",
                               const std::string& id = "security", const std::string& api = "1") {
  return R"({"app":")" + app + R"(","moduleApi":)" + api + R"(,"id":")" + id +
         R"(","version":"3.1","name":"Безопасность+","blurb":"Модуль","categories":[{"id":"08","name":"Защита","blurb":"B"}],"tweaks":[)" +
         tweaks + "]}";
}

}  // namespace quorvant::tweaks::fixture
