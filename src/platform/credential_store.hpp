#pragma once
// The operating system's store of secrets, addressed by a service name and
// an account name. Callers tell three outcomes apart at every step: the
// store cannot be reached ("cannot open"), the entry does not exist ("no
// entry"), and any other failure.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace briva::platform {

struct CredentialError {
  enum class Kind { NoEntry, Other };
  Kind kind = Kind::Other;
  std::string text;

  bool no_entry() const { return kind == Kind::NoEntry; }
  static CredentialError missing(std::string text) { return {Kind::NoEntry, std::move(text)}; }
  static CredentialError other(std::string text) { return {Kind::Other, std::move(text)}; }
};

// A value or a CredentialError.
template <class T>
class [[nodiscard]] CredentialResult {
 public:
  CredentialResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  CredentialResult(CredentialError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(data_); }
  const T& value() const { return std::get<0>(data_); }
  const CredentialError& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, CredentialError> data_;
};

struct CredentialDone {};
using CredentialStatus = CredentialResult<CredentialDone>;

// One named entry. Reading or deleting an entry that does not exist fails
// with Kind::NoEntry; setting creates or replaces it.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual CredentialResult<std::string> get_password() = 0;
  virtual CredentialStatus set_password(std::string_view secret) = 0;
  virtual CredentialStatus delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Names an entry; fails (Kind::Other) when the store cannot be reached.
  virtual CredentialResult<std::unique_ptr<CredentialEntry>> open(std::string_view service, std::string_view account) = 0;
};

// The store of this operating system (the Secret Service on Linux).
std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace briva::platform
