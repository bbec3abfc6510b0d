/*
 * Keeps credentials in the desktop's Secret Service through libsecret, turning its asynchronous
 * calls into blocking ones with a time limit. An entry forwards to the State it shares with the
 * store; State locks its mutex, connects on first use, picks a collection and then searches,
 * creates or deletes items there. Items are found by their service and account attributes. Each
 * call to the service gets its own CallWithLimit, so the limit holds per call and not for a whole
 * operation.
 */
#include "platform/linux/secret_service_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace briva::platform {

namespace {

constexpr std::string_view kTarget = "briva_assistant_lib::platform::secrets";

// The attribute list ends at the null name. Without special flags the schema's own name is part of
// the match as well, so changing it would hide the items already stored. It is static because
// libsecret is handed a pointer to it.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "org.brivaneth.assistant.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owns one reference to a GObject: the constructor takes over the caller's reference without
// adding one, which fits the finish functions that return a new reference or null.
template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* owned) : ptr(owned) {}
  GObjectRef(GObjectRef&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    // The swap leaves the old object with `other`, which releases it when it is destroyed.
    std::swap(ptr, other.ptr);
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
};

// Frees the error a finish function may have written. Declare it after the CallWithLimit whose
// result it goes with, and pass out() to one call only, since GLib expects the slot to be null.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

// Owns the list and a reference to each item in it. A copy would free both twice, so search()
// shares a single one by pointer; an item taken from the list must not outlive it unless it gets a
// reference of its own.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The table has no free functions and only borrows its keys and values, so both strings must
// outlive it and stay unchanged.
struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  Attributes(const std::string& service, const std::string& account) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  // An empty table sets no condition, so a search with it matches every item of the collection.
  Attributes() = default;
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Runs one asynchronous GLib call on a private main context of the calling
// thread and waits for it; the call is cancelled when the limit passes.
class CallWithLimit {
 public:
  // GLib delivers an asynchronous call's completion to the context that was the thread's default
  // when the call began. The object must therefore exist before the call is started, and the
  // program's main loop need not be running.
  explicit CallWithLimit(std::chrono::milliseconds limit) : limit_(limit) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    cancellable_ = g_cancellable_new();
  }
  // The context has to be popped on the thread that pushed it, so the object must be destroyed
  // where it was made, and nested ones in reverse order.
  ~CallWithLimit() {
    if (result_) g_object_unref(result_);
    g_object_unref(cancellable_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  CallWithLimit(const CallWithLimit&) = delete;
  CallWithLimit& operator=(const CallWithLimit&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  // The result is only lent for the length of the callback, so a reference is kept for the finish
  // function that runs after wait().
  static void on_ready(GObject*, GAsyncResult* result, gpointer self) {
    auto* call = static_cast<CallWithLimit*>(self);
    call->result_ = static_cast<GAsyncResult*>(g_object_ref(result));
    g_main_loop_quit(call->loop_);
  }

  // Waits for on_ready; the result stays valid for the call's lifetime.
  GAsyncResult* wait() {
    // The limit counts from here, not from the start of the call.
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit_.count()));
    g_source_set_callback(
        timer,
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_, nullptr);
    // Attached to the private context, as the loop runs no other.
    g_source_attach(timer, context_);
    // A quit before the loop runs would be lost, so a result that is already there skips the loop.
    if (!result_) g_main_loop_run(loop_);
    // The timer holds the cancellable without a reference, so it must be gone before the
    // destructor releases it.
    g_source_destroy(timer);
    g_source_unref(timer);
    return result_;
  }

  // The error text, naming the limit when the call was cut off by it.
  std::string describe(const GError* error) const {
    if (error == nullptr) return "unknown error";
    // The timer is the only one to cancel, so a cancelled call means that the limit has passed.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      return fmt::format("the Secret Service did not answer within {} ms", limit_.count());
    return error->message;
  }

 private:
  std::chrono::milliseconds limit_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  GAsyncResult* result_ = nullptr;
};

std::string unreachable(const std::string& detail) { return "Secret Service unreachable: " + detail; }

}  // namespace

// The collection is declared after the service and so released before it.
struct Connection {
  GObjectRef<SecretService> service;
  GObjectRef<SecretCollection> collection;
  SecretServiceStore::Collection kind = SecretServiceStore::Collection::None;
};

struct SecretServiceStore::State {
  explicit State(Options opts) : options(opts) {}
  Options options;
  // Held through a whole operation, including its waits, so a slow service also holds up callers
  // on other threads.
  std::mutex mutex;  // one Secret Service call at a time
  std::unique_ptr<Connection> connection;

  // Connects and chooses the collection once; the caller holds `mutex`.
  CredentialResult<Connection*> connect_locked();
  CredentialResult<std::string> get(const std::string& service, const std::string& account);
  CredentialStatus set(const std::string& service, const std::string& account, std::string_view secret);
  CredentialStatus remove(const std::string& service, const std::string& account);
  CredentialResult<std::vector<std::string>> item_labels();
};

namespace {

// Holds no secret itself: each call goes to the service again. Its share of the state lets it
// outlive the store that opened it.
class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::shared_ptr<SecretServiceStore::State> state, std::string service, std::string account)
      : state_(std::move(state)), service_(std::move(service)), account_(std::move(account)) {}
  CredentialResult<std::string> get_password() override { return state_->get(service_, account_); }
  CredentialStatus set_password(std::string_view secret) override { return state_->set(service_, account_, secret); }
  CredentialStatus delete_credential() override { return state_->remove(service_, account_); }

 private:
  std::shared_ptr<SecretServiceStore::State> state_;
  std::string service_;
  std::string account_;
};

}  // namespace

SecretServiceStore::SecretServiceStore(Options options) : state_(std::make_shared<State>(options)) {}
SecretServiceStore::~SecretServiceStore() = default;

// Makes up to four calls: bus, service, default collection and session collection. With a limit of
// 500 ms a first get(), which adds a search, can thus block for about 2.5 s. The result is stored
// only when complete, so after a failure the next operation starts over; after a success the
// choice of collection stands for the life of the state.
CredentialResult<Connection*> SecretServiceStore::State::connect_locked() {
  if (connection) return connection.get();

  // GIO ends the process when the session bus closes unless told otherwise;
  // losing the keyring must only fail the calls.
  {
    CallWithLimit call(options.call_limit);
    // GIO shares one session bus connection within the process, so the setting below reaches its
    // other users too.
    g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), &CallWithLimit::on_ready, &call);
    ErrorHolder error;
    GObjectRef<GDBusConnection> bus(g_bus_get_finish(call.wait(), error.out()));
    if (!bus) return CredentialError::other(unreachable(call.describe(error.error)));
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  }

  auto made = std::make_unique<Connection>();
  {
    CallWithLimit call(options.call_limit);
    // Opening the session here sets up the transfer of secrets before the first one is read or
    // written.
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &CallWithLimit::on_ready, &call);
    ErrorHolder error;
    made->service = GObjectRef<SecretService>(secret_service_get_finish(call.wait(), error.out()));
    if (!made->service) return CredentialError::other(unreachable(call.describe(error.error)));
  }

  auto for_alias = [&](const char* alias) -> CredentialResult<GObjectRef<SecretCollection>> {
    CallWithLimit call(options.call_limit);
    secret_collection_for_alias(made->service.get(), alias, SECRET_COLLECTION_NONE, call.cancellable(), &CallWithLimit::on_ready, &call);
    ErrorHolder error;
    GObjectRef<SecretCollection> collection(secret_collection_for_alias_finish(call.wait(), error.out()));
    // An alias without a collection gives null and no error, so the error decides and the callers
    // check for null themselves.
    if (error.error) return CredentialError::other(unreachable(call.describe(error.error)));
    return collection;
  };

  auto default_collection = for_alias("default");
  if (!default_collection) return default_collection.error();
  // A locked default collection is passed over rather than unlocked, which could put a prompt
  // before the user.
  if (default_collection.value() && !secret_collection_get_locked(default_collection.value().get())) {
    made->collection = std::move(default_collection.value());
    made->kind = Collection::Default;
  } else {
    const bool missing = !default_collection.value();
    auto session = for_alias("session");
    if (!session) return session.error();
    if (!session.value())
      return CredentialError::other("the Secret Service has no usable collection (default keyring locked or missing, no session collection)");
    made->collection = std::move(session.value());
    made->kind = Collection::Session;
    log::warn(kTarget,
              "credential store: default keyring is " + std::string(missing ? "missing" : "locked") +
                  "; keeping secrets in the Secret Service's in-memory session collection (sign-in lasts until the program ends)");
  }
  connection = std::move(made);
  return connection.get();
}

// Connects right away, so an unreachable service shows here and not at the first read. It does not
// check that the entry exists; get() and remove() report that.
CredentialResult<std::unique_ptr<CredentialEntry>> SecretServiceStore::open(std::string_view service, std::string_view account) {
  std::lock_guard lock(state_->mutex);
  auto connection = state_->connect_locked();
  if (!connection) return connection.error();
  return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(state_, std::string(service), std::string(account)));
}

// Never connects by itself: the answer is None until some operation has connected.
SecretServiceStore::Collection SecretServiceStore::collection_in_use() const {
  std::lock_guard lock(state_->mutex);
  return state_->connection ? state_->connection->kind : Collection::None;
}

CredentialResult<std::vector<std::string>> SecretServiceStore::item_labels() { return state_->item_labels(); }

namespace {

// The matching items of the collection, with their secrets when asked.
CredentialResult<std::shared_ptr<ItemList>> search(SecretCollection* collection, const SecretSchema* schema, GHashTable* attributes,
                                                   bool load_secrets, std::chrono::milliseconds limit) {
  // Declared first so that its context outlives everything the search returns through it.
  CallWithLimit call(limit);
  // Without the ALL flag the search stops at one match, and remove() would leave duplicates
  // behind. Nothing asks for unlocking, so locked items come back without their secret.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  secret_collection_search(collection, schema, attributes, flags, call.cancellable(), &CallWithLimit::on_ready, &call);
  ErrorHolder error;
  auto list = std::make_shared<ItemList>();
  list->items = secret_collection_search_finish(collection, call.wait(), error.out());
  // A null list is also what a search without matches gives, so only the error tells a failure;
  // callers read null as empty.
  if (error.error) return CredentialError::other(call.describe(error.error));
  return list;
}

}  // namespace

// Takes the first match if there are several. No match is reported as missing, apart from the
// other failures, so a caller can tell an absent entry from a service that did not answer.
CredentialResult<std::string> SecretServiceStore::State::get(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex);
  auto connected = connect_locked();
  if (!connected) return connected.error();
  Attributes attributes(service, account);
  auto found = search(connected.value()->collection.get(), credential_schema(), attributes.table, true, options.call_limit);
  if (!found) return found.error();
  if (found.value()->items == nullptr) return CredentialError::missing("no matching entry in the Secret Service");
  auto* item = static_cast<SecretItem*>(found.value()->items->data);
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) return CredentialError::other("the Secret Service item is locked");
  const gchar* text = secret_value_get_text(value);
  std::optional<std::string> secret;
  // The text belongs to the value, so it is copied before the value is released.
  if (text != nullptr) secret = std::string(text);
  secret_value_unref(value);
  if (!secret) return CredentialError::other("the Secret Service item does not hold text");
  return *secret;
}

// Replaces an item with the same attributes, so saving twice leaves one entry. The label is only
// for display: service "app" and account "main" give "app/main", while lookups go by the
// attributes.
CredentialStatus SecretServiceStore::State::set(const std::string& service, const std::string& account, std::string_view secret) {
  std::lock_guard lock(mutex);
  auto connected = connect_locked();
  if (!connected) return connected.error();
  Attributes attributes(service, account);
  const std::string label = service + "/" + account;
  // The length is passed because a string_view need not end in a null character. The content type
  // matters to get(), which can read only values marked as plain text.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  CallWithLimit call(options.call_limit);
  secret_item_create(connected.value()->collection.get(), credential_schema(), attributes.table, label.c_str(), value,
                     SECRET_ITEM_CREATE_REPLACE, call.cancellable(), &CallWithLimit::on_ready, &call);
  // The call under way holds its own reference to the value.
  secret_value_unref(value);
  ErrorHolder error;
  GObjectRef<SecretItem> item(secret_item_create_finish(call.wait(), error.out()));
  if (!item) return CredentialError::other(call.describe(error.error));
  return CredentialDone{};
}

// Deletes every match, since one left over would be found by the next get(). If a deletion fails,
// the earlier ones stand and the rest are not tried; calling again picks up what remains.
CredentialStatus SecretServiceStore::State::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex);
  auto connected = connect_locked();
  if (!connected) return connected.error();
  Attributes attributes(service, account);
  auto found = search(connected.value()->collection.get(), credential_schema(), attributes.table, false, options.call_limit);
  if (!found) return found.error();
  if (found.value()->items == nullptr) return CredentialError::missing("no matching entry in the Secret Service");
  for (GList* node = found.value()->items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    // A fresh call for each item, as a CallWithLimit serves one result and a cancelled one stays
    // cancelled.
    CallWithLimit call(options.call_limit);
    secret_item_delete(item, call.cancellable(), &CallWithLimit::on_ready, &call);
    ErrorHolder error;
    if (!secret_item_delete_finish(item, call.wait(), error.out())) return CredentialError::other(call.describe(error.error));
  }
  return CredentialDone{};
}

// Searches without schema or attributes, so the labels include items that other programs put in
// the same collection. Secrets are not loaded.
CredentialResult<std::vector<std::string>> SecretServiceStore::State::item_labels() {
  std::lock_guard lock(mutex);
  auto connected = connect_locked();
  if (!connected) return connected.error();
  Attributes everything;
  auto found = search(connected.value()->collection.get(), nullptr, everything.table, false, options.call_limit);
  if (!found) return found.error();
  std::vector<std::string> labels;
  for (GList* node = found.value()->items; node != nullptr; node = node->next) {
    gchar* label = secret_item_get_label(static_cast<SecretItem*>(node->data));
    // An item without a label still gets an empty entry, so the count matches the items.
    labels.emplace_back(label != nullptr ? label : "");
    g_free(label);
  }
  return labels;
}

// Contacts nothing yet; the first operation on the store connects.
std::shared_ptr<CredentialStore> make_credential_store() {
  return std::make_shared<SecretServiceStore>(SecretServiceStore::Options{});
}

}  // namespace briva::platform
