// The Ed25519 public key that update manifests must be signed with. It is a build setting
// (QUORVANT_UPDATE_VERIFY_KEY): the program links the release key, test programs a key whose
// private half the tests hold.
#pragma once

#include <array>

namespace quorvant::updater {

extern const std::array<unsigned char, 32> UPDATE_VERIFY_KEY;

}  // namespace quorvant::updater
