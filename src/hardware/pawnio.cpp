/*
 * Fetches the PawnIO setup program, tests its signature and runs it, with one run at a time in the
 * process. Control passes from the release query through the choice of an asset, the download and
 * the write to disk to the signature test, and the setup is started only after that test. One held
 * file links the last steps, so that the file tested is the file started. The first step that
 * fails ends the run with its message.
 */
#include "hardware/pawnio.h"

#include <atomic>

#include "core/command_line.h"
#include "core/path_text.h"
#include "core/text.h"
#include "core/try.h"
#include "hardware/hwmon.h"
#include "hardware/pawnio_signature.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/script_file.h"
#include "shell/data_dir.h"
#include "shell/edition.h"
#include "shell/http_agent.h"

namespace quorvant::hardware {
namespace {

constexpr char NOT_SIGNED[] = "У скачанного установщика PawnIO нет действительной цифровой подписи — запуск отменён";

std::atomic<bool> run_under_way{false};

// Marks the one run under way for as long as it lives.
class RunSlot {
 public:
  // The exchange sets the flag and returns its old value in one step, so of two callers arriving
  // together exactly one sees false and takes the slot.
  RunSlot() : taken_(!run_under_way.exchange(true)) {}
  ~RunSlot() {
    // Only the slot that took the flag clears it; a refused one would otherwise open the way for a
    // third run while the first still works.
    if (taken_) run_under_way = false;
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

shell::HttpAgent release_agent(const PawnioSource& source) {
  shell::HttpAgent agent;
  agent.connect_timeout = source.connect_limit;
  agent.head_timeout = source.request_limit;
  agent.total_timeout = source.request_limit;
  agent.user_agent = PAWNIO_USER_AGENT;
  agent.ca_file = source.ca_file;
  return agent;
}

std::string client_error_text(const shell::HttpFailure& failure) {
  switch (failure.kind) {
    case shell::HttpFailure::Kind::status:
      return "сервер ответил кодом " + std::to_string(failure.status);
    case shell::HttpFailure::Kind::timeout:
      return "время ожидания истекло (" + failure.text + ")";
    case shell::HttpFailure::Kind::transport:
    case shell::HttpFailure::Kind::sink:
      break;
  }
  return failure.text;
}

// The whole body of a 2xx answer, refused while it arrives once it passes the limit.
std::expected<std::string, std::string> fetch(const shell::HttpAgent& agent, std::string_view url, size_t limit) {
  std::string body;
  auto got = shell::http_get(agent, url, [&](std::string_view piece) -> std::expected<void, std::string> {
    // The body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a piece of 2 fits and a piece of 3 is refused before it is appended.
    if (piece.size() > limit - body.size()) return std::unexpected("ответ больше " + std::to_string(limit) + " байт");
    body.append(piece);
    return {};
  });
  if (!got) return std::unexpected("Нет связи с GitHub: " + client_error_text(got.error()));
  return body;
}

// bin\PawnIO_setup.exe written anew and held open.
std::expected<platform::HeldScriptFile, std::string> save_setup(std::string_view bytes) {
  std::string bin = shell::data_file_path("bin");
  TRY(platform::create_directories(bin));
  auto held = platform::HeldScriptFile::create(core::join_path(bin, "PawnIO_setup.exe"), bytes);
  if (!held) return std::unexpected("Не сохранился установщик: " + held.error());
  return held;
}

// Drops the refused file, whatever now lies at its path.
std::string refuse(platform::HeldScriptFile& held) {
  // The path is copied while the file is still held, because the deletion below needs it after the
  // release.
  std::string path = held.path();
  held.release();
  (void)platform::remove_file(path);
  return NOT_SIGNED;
}

// Starts the checked file in its window and waits for it; the companion is stopped afterwards.
std::expected<int, std::string> run_setup(platform::HeldScriptFile& held) {
  auto line = core::build_command_line({held.path()});
  if (!line) return std::unexpected("Установщик не запустился: " + line.error());
  platform::ChildCommand setup{held.path(), *line, {}};
  setup.options.show_window = true;
  // The signature query ran as a separate process on the path, so the file is compared once more,
  // as late as possible before the start.
  if (!held.unchanged()) return std::unexpected(refuse(held));
  auto started = platform::spawn(setup);
  held.keep();
  if (!started) return std::unexpected("Установщик не запустился: " + started.error());
  int code = started->wait();
  // Reached only once the setup has run and ended; the earlier returns leave the companion
  // running.
  stop_hw_helper();
  return code;
}

std::expected<std::string, std::string> install(const PawnioSource& source) {
  shell::HttpAgent agent = release_agent(source);
  auto answer = TRY(fetch(agent, pawnio_release_url(source), source.body_limit));
  if (!core::is_valid_utf8(answer)) return std::unexpected("Нет связи с GitHub: ответ сервиса — не текст UTF-8");
  auto release = TRY(choose_pawnio_release(answer, source));
  auto setup = TRY(fetch(agent, release.setup_url, source.body_limit));
  auto held = TRY(save_setup(setup));
  setup.clear();
  auto output = TRY(query_signature(held.path()));
  if (!signature_from(output, source.publisher)) return std::unexpected(refuse(held));
  auto code = TRY(run_setup(held));
  // Any other code is an error even though the setup has run and the companion has been stopped.
  if (code != 0 && code != 3010) return std::unexpected("Установщик PawnIO закрылся с кодом " + std::to_string(code));
  return release.tag;
}

}  // namespace

std::expected<std::string, std::string> fans_install_pawnio_body(const PawnioSource& source) {
  TRY(shell::require_installed());
  // The slot lives until the function returns, so a second call is refused even while the setup's
  // window waits for the user.
  RunSlot slot;
  if (!slot.taken()) return std::unexpected("установка PawnIO уже идёт");
  return install(source);
}

}  // namespace quorvant::hardware
