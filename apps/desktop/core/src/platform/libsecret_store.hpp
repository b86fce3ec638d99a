#pragma once
// The credential store on the Secret Service (libsecret).
//
// Every call runs libsecret's asynchronous form on a private GLib main
// context that only this call iterates, so it neither needs nor disturbs the
// GUI's main loop, and it is given up (cancelled) after `timeout`: a locked
// keyring can otherwise hold start-up on an unlock prompt indefinitely.
// Entries are items of the default collection with the attributes
// service=<service> and account=<account>; the secret is stored as
// application/octet-stream bytes.
#include <chrono>

#include "platform/credential_store.hpp"

namespace kovalin::platform {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{20'000};

  explicit LibsecretCredentialStore(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}

  // Connects to the service and opens a session with it; fails when there is
  // no session bus, no Secret Service, or no answer within the timeout.
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace kovalin::platform
