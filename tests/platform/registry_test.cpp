/*
 * Exercises the registry functions on the machine's store, registry.json: names and their case,
 * the 32-bit view, access rights, raw value bytes, the merged roots, and deletion. Later tests
 * turn to the store itself, with batches, several threads, read views and a change of machine
 * root. Another process is imitated by renaming a new file over the store, after which reads must
 * follow the file. Most checks open the key again, so they see what a fresh reader would see.
 */
#include "platform/registry.h"

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "support/reg_value_print.h"
#include "support/test_machine.h"

namespace quorvant::platform {
namespace {

using testing::MachineTest;

class RegistryTest : public MachineTest {
 protected:
  static RegKey create(RegRoot root, std::string_view path, RegView view = RegView::bits64) {
    auto key = reg_create(root, path, view);
    EXPECT_TRUE(key) << path;
    return *key;
  }
  // Gives a marker text instead of failing, so a mismatch shows whether the key or the value was
  // absent. The value must end in its two-byte terminator, which is cut off before decoding:
  // "22631" is stored as 12 bytes and 10 are decoded.
  static std::string text_of(RegRoot root, std::string_view path, std::string_view name) {
    auto key = reg_open(root, path);
    if (!key) return "<no key>";
    auto v = key->value(name);
    if (!v) return "<no value>";
    return core::decode_utf16le_lossy(v->data.substr(0, v->data.size() - 2));
  }
  // Rewrites registry.json as another process would (a new file renamed over the old one).
  void replace_store_file() {
    std::string path = (machine() / "registry.json").string();
    // The bytes stay the same and only the file is new, so the values read afterwards have to
    // survive as text in the store.
    auto bytes = read_file(path);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(write_file_atomic(path, *bytes));
  }
};

// The test writes nothing here; these are the values a new machine root starts with.
TEST_F(RegistryTest, FreshMachineIsWindows11Pro23H2) {
  const char* cv = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_EQ(text_of(RegRoot::local_machine, cv, "CurrentBuild"), "22631");
  EXPECT_EQ(text_of(RegRoot::local_machine, cv, "EditionID"), "Professional");
  EXPECT_EQ(text_of(RegRoot::local_machine, cv, "DisplayVersion"), "23H2");
  auto spp = reg_open(RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SPP\\Clients");
  ASSERT_TRUE(spp);
  auto protected_volumes = spp->value("{09F7EDC5-294E-4180-AF6A-FB0E6A0E9513}");
  ASSERT_TRUE(protected_volumes);
  EXPECT_EQ(protected_volumes->type, REG_TYPE_MULTI_SZ);
  auto start = reg_open(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services\\DiagTrack")->value("Start");
  EXPECT_EQ(start, reg_dword(2));
  EXPECT_EQ(text_of(RegRoot::local_machine,
                    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000",
                    "DriverDesc"),
            "NVIDIA GeForce RTX 3060");
}

TEST_F(RegistryTest, NamesIgnoreCaseButKeepIt) {
  RegKey key = create(RegRoot::current_user, "Software\\Тест\\Ключ");
  ASSERT_TRUE(key.set_value("Значение", reg_sz("один")));
  ASSERT_TRUE(key.set_value("ЗНАЧЕНИЕ", reg_sz("два")));  // the same value, its name keeps the first case

  // The path differs in case in its Cyrillic parts as well, so a comparison that folds only ASCII
  // letters would not find the key.
  auto again = reg_open(RegRoot::current_user, "SOFTWARE\\тест\\КЛЮЧ");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value("значение"), reg_sz("два"));
  auto values = again->values();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].name, "Значение");
  // Creating a key below a differently cased path must reuse the existing parent. A second entry
  // beside "Ключ" would show in the list.
  create(RegRoot::current_user, "SOFTWARE\\ТЕСТ\\ключ\\Sub");
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Тест")->subkeys(), std::vector<std::string>{"Ключ"});
}

TEST_F(RegistryTest, SubkeysComeSortedWithoutRegardToCase) {
  for (const char* name : {"beta", "Alpha", "gamma", "BETA2", "Ёж", "ель"}) create(RegRoot::current_user, std::string("Software\\Order\\") + name);
  auto names = reg_open(RegRoot::current_user, "Software\\Order")->subkeys();
  ASSERT_TRUE(names);
  // The order fits folding to upper case: Ё is U+0401 and Е is U+0415, so "Ёж" precedes "ель".
  // Folding to lower case would swap them, since ё is U+0451 and е is U+0435. "beta" precedes
  // "BETA2" because it is the shorter of two names that otherwise match.
  EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "beta", "BETA2", "gamma", "Ёж", "ель"}));
}

TEST_F(RegistryTest, ThirtyTwoBitViewSeesTheWow6432NodeBranch) {
  // Through the 32-bit view this path lands in SOFTWARE\WOW6432Node\Vendor\App. The default 64-bit
  // view finds the key there and not under the plain path.
  RegKey wow = create(RegRoot::local_machine, "SOFTWARE\\Vendor\\App", RegView::bits32);
  ASSERT_TRUE(wow.set_value("Bits", reg_dword(32)));
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE\\WOW6432Node\\Vendor\\App")->value("Bits"), reg_dword(32));
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE\\Vendor\\App").error(), RegError::not_found);
  // Naming the branch explicitly is not redirected twice, and keys outside SOFTWARE are shared.
  EXPECT_TRUE(reg_open(RegRoot::local_machine, "SOFTWARE\\WOW6432Node\\Vendor", RegAccess::read, RegView::bits32));
  EXPECT_TRUE(reg_open(RegRoot::local_machine, "SYSTEM\\CurrentControlSet\\Services", RegAccess::read, RegView::bits32));
  EXPECT_EQ(text_of(RegRoot::local_machine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"),
            "C:\\Program Files (x86)");
}

TEST_F(RegistryTest, DenyReadHidesTheKeyAndWhatIsBelowIt) {
  create(RegRoot::local_machine, "SOFTWARE\\Locked\\Inner");
  // Only the upper key is marked; keys below are refused because the path to them leads through
  // it.
  ASSERT_TRUE(reg_set_deny_read(RegRoot::local_machine, "SOFTWARE\\Locked", true));
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE\\Locked").error(), RegError::access_denied);
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE\\Locked\\Inner").error(), RegError::access_denied);
  // A key that does not exist below the locked one gives access_denied too, so the error does not
  // tell whether it is there. Outside the locked branch an absent key gives not_found.
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE\\Locked\\Missing").error(), RegError::access_denied);
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE\\Unlocked").error(), RegError::not_found);
  EXPECT_EQ(reg_delete_tree(RegRoot::local_machine, "SOFTWARE\\Locked").error(), RegError::access_denied);
  // The parent still lists it, as Windows does.
  auto names = reg_open(RegRoot::local_machine, "SOFTWARE")->subkeys();
  EXPECT_NE(std::find(names->begin(), names->end(), "Locked"), names->end());
  // The fresh machine has such a key under the display adapters' class.
  EXPECT_EQ(reg_open(RegRoot::local_machine,
                     "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\Properties")
                .error(),
            RegError::access_denied);
  // Lifting the mark makes the inner key readable again, which also shows that the refused
  // deletion removed nothing.
  ASSERT_TRUE(reg_set_deny_read(RegRoot::local_machine, "SOFTWARE\\Locked", false));
  EXPECT_TRUE(reg_open(RegRoot::local_machine, "SOFTWARE\\Locked\\Inner"));
}

TEST_F(RegistryTest, RawValuesSurviveTheStoreFile) {
  // Values whose bytes do not fit their type must come back byte for byte: the odd-length text
  // keeps its 3 bytes, and the lone surrogate, which has no valid UTF-8 form, must not be
  // replaced. Strings with NUL bytes inside are given their length, since a plain literal would
  // end at the first NUL.
  const std::vector<RegNamedValue> odd = {
      {"", reg_sz("default")},
      {"sz with two terminators", {REG_TYPE_SZ, std::string("a\0\0\0\0\0", 6)}},
      {"sz of odd length", {REG_TYPE_SZ, std::string("a\0b", 3)}},
      {"sz without terminator", {REG_TYPE_SZ, std::string("a\0", 2)}},
      {"empty sz", {REG_TYPE_SZ, ""}},
      {"three-byte dword", {REG_TYPE_DWORD, std::string("\1\2\3", 3)}},
      {"big endian", {REG_TYPE_DWORD_BIG_ENDIAN, std::string("\0\0\0\4", 4)}},
      {"multi with empties", reg_multi_sz({"a", "", "b"})},
      {"multi without final terminator", {REG_TYPE_MULTI_SZ, std::string("a\0\0\0", 4)}},
      {"qword", reg_qword(0xFFFFFFFFFFFFFFFFull)},
      {"none", {REG_TYPE_NONE, std::string("\xFF", 1)}},
      {"type 0x12345678", {0x12345678u, "raw"}},
      {"lone surrogate", {REG_TYPE_SZ, std::string("\x00\xD8\0\0", 4)}},
  };
  RegKey key = create(RegRoot::current_user, "Software\\Raw");
  for (const auto& v : odd) ASSERT_TRUE(key.set_value(v.name, v.value)) << v.name;
  replace_store_file();
  auto back = reg_open(RegRoot::current_user, "Software\\Raw")->values();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), odd.size());
  // Comparing by index also requires that values are listed in the order in which they were set.
  for (size_t i = 0; i < odd.size(); ++i) {
    EXPECT_EQ((*back)[i].name, odd[i].name);
    EXPECT_EQ((*back)[i].value, odd[i].value) << odd[i].name;
  }
}

TEST_F(RegistryTest, MachineWritesNeedAdministratorRights) {
  // From here on, writes to the machine's hive fail, while reading it and writing to the user's
  // own hive still work.
  set_machine_setting("elevated", false);
  EXPECT_EQ(reg_create(RegRoot::local_machine, "SOFTWARE\\New").error(), RegError::access_denied);
  EXPECT_EQ(reg_open(RegRoot::local_machine, "SOFTWARE", RegAccess::read_write).error(), RegError::access_denied);
  EXPECT_EQ(reg_delete_tree(RegRoot::local_machine, "SOFTWARE\\Classes\\.txt").error(), RegError::access_denied);
  EXPECT_TRUE(reg_open(RegRoot::local_machine, "SOFTWARE"));
  EXPECT_TRUE(create(RegRoot::current_user, "Software\\Mine").set_value("x", reg_dword(1)));
  // Opened with the default access, which is read only: the write is refused because of how the
  // key was opened, although the user may write there.
  RegKey read_only = *reg_open(RegRoot::current_user, "Software\\Mine");
  EXPECT_EQ(read_only.set_value("x", reg_dword(2)).error(), RegError::access_denied);
}

TEST_F(RegistryTest, RootsAreViewsOfTheTwoHives) {
  RegKey user = create(RegRoot::current_user, "Software\\Shared");
  ASSERT_TRUE(user.set_value("v", reg_dword(7)));
  // The last hive listed under the users root is taken as the current user's; the value just
  // written must be readable through it.
  std::string sid = reg_open(RegRoot::users, "")->subkeys()->back();
  EXPECT_EQ(reg_open(RegRoot::users, sid + "\\Software\\Shared")->value("v"), reg_dword(7));
  EXPECT_EQ(reg_open(RegRoot::current_config, "Software\\Fonts")->value("LogPixels"), reg_dword(96));

  // HKCR: the user's classes first, the machine's below them; new keys go to the machine.
  ASSERT_TRUE(create(RegRoot::current_user, "Software\\Classes\\.txt").set_value("", reg_sz("mytext")));
  // The merge works value by value, not key by key: the user's key supplies the default value,
  // while "Content Type", which it lacks, still comes from the machine's key of the same name.
  EXPECT_EQ(text_of(RegRoot::classes_root, ".txt", ""), "mytext");
  EXPECT_EQ(text_of(RegRoot::classes_root, ".txt", "Content Type"), "text/plain");
  ASSERT_TRUE(create(RegRoot::classes_root, ".quorvant").set_value("", reg_sz("q")));
  EXPECT_EQ(text_of(RegRoot::local_machine, "SOFTWARE\\Classes\\.quorvant", ""), "q");
  auto classes = reg_open(RegRoot::classes_root, "")->subkeys();
  // The name exists in both hives but must be listed once.
  EXPECT_EQ(std::count(classes->begin(), classes->end(), ".txt"), 1);
}

TEST_F(RegistryTest, DeletionAndItsFailures) {
  create(RegRoot::current_user, "Software\\Gone\\A\\B");
  // The key already exists as the parent made for A\B, so this create call merely opens it.
  RegKey key = create(RegRoot::current_user, "Software\\Gone");
  ASSERT_TRUE(key.set_value("v", reg_dword(1)));
  EXPECT_TRUE(key.delete_value("V"));
  EXPECT_EQ(key.delete_value("v").error(), RegError::not_found);
  EXPECT_TRUE(reg_delete_tree(RegRoot::current_user, "software\\gone"));
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Gone\\A").error(), RegError::not_found);
  EXPECT_EQ(key.value("v").error(), RegError::not_found);  // the open key names a deleted key now
  EXPECT_EQ(reg_delete_tree(RegRoot::current_user, "Software\\Gone").error(), RegError::not_found);
  // An empty path names the root itself, which cannot be deleted.
  EXPECT_EQ(reg_delete_tree(RegRoot::local_machine, "").error(), RegError::access_denied);
  // An empty part in the middle of a path is invalid, whereas the single backslash at the end of a
  // path is accepted below.
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\\\Twice").error(), RegError::invalid_name);
  // The byte 0xFF cannot occur in UTF-8, so the name is refused; 0xC0 is refused as a value name
  // below for the same reason.
  EXPECT_EQ(reg_create(RegRoot::current_user, "Software\\\xFF").error(), RegError::invalid_name);
  EXPECT_EQ(create(RegRoot::current_user, "Software\\Named").set_value("\xC0", reg_dword(1)).error(), RegError::invalid_name);
  EXPECT_TRUE(reg_open(RegRoot::current_user, "Software\\"));
}

TEST_F(RegistryTest, BatchStoresEverythingAtTheEnd) {
  auto batch = reg_batch([] {
    RegKey key = *reg_create(RegRoot::current_user, "Software\\Batch");
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(key.set_value("v" + std::to_string(i), reg_dword(i)));
    // A batch inside a batch joins the outer one instead of blocking on it or losing its change.
    reg_batch([&] { ASSERT_TRUE(key.set_value("nested", reg_dword(1))); });
    EXPECT_EQ(key.value("v49"), reg_dword(49));  // the batch reads its own changes
  });
  ASSERT_TRUE(batch);
  replace_store_file();
  // 50 numbered values and the nested one make 51, read after the file was replaced, so they come
  // from what the batch stored.
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Batch")->values()->size(), 51u);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        RegKey key = *reg_create(RegRoot::current_user, "Software\\Threads");
        // The name carries the thread's number, as in "2-7", so no two writes share a value and 4
        // x 10 = 40 must remain. All of them change the same store, so one thread saving over
        // another's change would lower the count.
        EXPECT_TRUE(key.set_value(std::to_string(t) + "-" + std::to_string(i), reg_dword(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Threads")->values()->size(), 40u);
}

// The store is one JSON text: a NUL byte and more after it make the file unreadable, not shorter.
TEST_F(RegistryTest, AStoreWithANulByteAndMoreAfterItsTextIsUnreadable) {
  ASSERT_TRUE(create(RegRoot::current_user, "Software\\Nul").set_value("v", reg_dword(1)));
  std::string path = (machine() / "registry.json").string();
  auto bytes = read_file(path);
  ASSERT_TRUE(bytes);
  // The length 5 keeps the leading NUL and the four letters; without it the literal would count as
  // empty. A reader that stopped at the NUL would find a complete JSON text and open the key.
  ASSERT_TRUE(write_file_atomic(path, *bytes + std::string("\0junk", 5)));
  EXPECT_FALSE(reg_open(RegRoot::current_user, "Software\\Nul"));
  // With the earlier bytes back the key opens again, so a failed read leaves no lasting state
  // behind.
  ASSERT_TRUE(write_file_atomic(path, *bytes));
  EXPECT_TRUE(reg_open(RegRoot::current_user, "Software\\Nul"));
}

// Each reading thread keeps its own view of the store; a file another process puts in its place
// must still reach every one of them at its next read.
TEST_F(RegistryTest, EveryReadingThreadSeesTheStoreReplacedFromOutside) {
  RegKey key = create(RegRoot::current_user, "Software\\Outside");
  ASSERT_TRUE(key.set_value("v", reg_dword(1)));
  std::string path = (machine() / "registry.json").string();
  // These bytes hold v = 1. The store then moves on to 2, and putting them back later is the
  // change from outside.
  auto first = read_file(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(key.set_value("v", reg_dword(2)));
  constexpr int THREADS = 4;
  // The first latch holds the replacement until every thread has read once; the second holds the
  // second reads until the file is in place. Without them a thread might make its first read after
  // the swap and never have an old view to refresh.
  std::latch read_once(THREADS), replaced(1);
  std::vector<std::optional<RegValue>> before(THREADS), after(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      auto open = [] { return reg_open(RegRoot::current_user, "Software\\Outside"); };
      // Each thread fills only its own slot, and the slots are compared after the join. A failed
      // read leaves the slot empty, which then fails the comparison.
      if (auto k = open(); k && k->value("v")) before[t] = *k->value("v");
      read_once.count_down();
      replaced.wait();
      if (auto k = open(); k && k->value("v")) after[t] = *k->value("v");
    });
  }
  read_once.wait();
  // EXPECT rather than ASSERT, because leaving the test here would keep the threads waiting on the
  // latch, and destroying threads not yet joined ends the program.
  EXPECT_TRUE(write_file_atomic(path, *first));
  replaced.count_down();
  for (auto& th : threads) th.join();
  for (int t = 0; t < THREADS; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(before[t], reg_dword(2));
    EXPECT_EQ(after[t], reg_dword(1));
  }
}

// Inside a read view the thread reads the registry as it was when the view began, whatever
// another process puts in place meanwhile; its own changes are read back, and once the view ends
// every read sees the store again.
TEST_F(RegistryTest, AReadViewAnswersFromTheRegistryAsItWasAtItsStart) {
  RegKey key = create(RegRoot::current_user, "Software\\View");
  ASSERT_TRUE(key.set_value("v", reg_dword(2)));
  std::string path = (machine() / "registry.json").string();
  // Keeps the store as it was with v = 2 and without "w", to be put back twice below.
  auto two = read_file(path);
  ASSERT_TRUE(two);
  ASSERT_TRUE(key.set_value("v", reg_dword(1)));
  reg_read_view([&] {
    EXPECT_EQ(key.value("v"), reg_dword(1));
    ASSERT_TRUE(write_file_atomic(path, *two));  // another process's change
    EXPECT_EQ(key.value("v"), reg_dword(1));
    reg_read_view([&] { EXPECT_EQ(key.value("v"), reg_dword(1)); });  // nested: the same view
    // A write inside the view starts from the file as it is now, with v = 2, and not from the
    // view's older copy, which would undo the other process's change. The view then continues from
    // the result, so v changes from 1 to 2 for this thread.
    ASSERT_TRUE(key.set_value("w", reg_dword(3)));
    EXPECT_EQ(key.value("w"), reg_dword(3));
    EXPECT_EQ(key.value("v"), reg_dword(2));  // the change was made on the store as it was then
  });
  EXPECT_EQ(key.value("v"), reg_dword(2));
  EXPECT_EQ(key.value("w"), reg_dword(3));
  ASSERT_TRUE(write_file_atomic(path, *two));
  // The restored file has no "w". Finding none shows that the view's copy is no longer used once
  // it has ended.
  EXPECT_FALSE(key.value("w"));
}

TEST_F(RegistryTest, ResolvingAnotherMachineRootSwitchesTheStore) {
  ASSERT_TRUE(create(RegRoot::current_user, "Software\\Here").set_value("v", reg_dword(1)));
  {
    testing::ScopedEnv other("QUORVANT_MACHINE", (temp_.path() / "other").c_str());
    // The new root takes effect with this call, after the variable has been set.
    resolve_machine_root();
    auto here = reg_open(RegRoot::current_user, "Software\\Here");
    ASSERT_FALSE(here);
    EXPECT_EQ(here.error(), RegError::not_found);
    ASSERT_TRUE(create(RegRoot::current_user, "Software\\There").set_value("v", reg_dword(2)));
  }
  // The block's end restores the variable, but the root must be resolved again before reads return
  // to the first store.
  resolve_machine_root();
  EXPECT_EQ(reg_open(RegRoot::current_user, "Software\\Here")->value("v"), reg_dword(1));
  // The key made under the other root stayed in that root's store.
  EXPECT_FALSE(reg_open(RegRoot::current_user, "Software\\There"));
}

}  // namespace
}  // namespace quorvant::platform
