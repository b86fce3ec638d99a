#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <string>


namespace kovalin::platform {
namespace {

constexpr const char* kContentType = "application/octet-stream";
// How long a cancelled call may take to wind down before it is abandoned.
constexpr guint kCancelGraceMs = 1'000;

// The result slot of one asynchronous call. The completion callback holds a
// reference of its own, so a call abandoned after a timeout can still
// complete later without touching freed memory.
struct PendingCall {
  std::atomic<int> refs{2};
  GAsyncResult* result = nullptr;

  void release() {
    if (--refs == 0) {
      if (result) g_object_unref(result);
      delete this;
    }
  }
  static void on_ready(GObject*, GAsyncResult* res, gpointer data) {
    auto* call = static_cast<PendingCall*>(data);
    call->result = G_ASYNC_RESULT(g_object_ref(res));
    call->release();
  }
};

// A private main context made the thread's default for the duration of one
// call, so libsecret and GDBus deliver their completions to it.
class CallContext {
 public:
  CallContext() : ctx_(g_main_context_new()), cancel_(g_cancellable_new()) { g_main_context_push_thread_default(ctx_); }
  ~CallContext() {
    g_main_context_pop_thread_default(ctx_);
    g_object_unref(cancel_);
    g_main_context_unref(ctx_);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  GCancellable* cancellable() const { return cancel_; }

  // Runs the context until `call` completes or `timeout_ms` passes; on
  // timeout cancels and waits a short grace for the completion. Returns the
  // result (owned by the caller) or null when the call timed out.
  GAsyncResult* wait(PendingCall* call, guint timeout_ms) {
    bool expired = iterate_until(call, timeout_ms);
    if (expired) {
      g_cancellable_cancel(cancel_);
      iterate_until(call, kCancelGraceMs);
    }
    GAsyncResult* result = nullptr;
    if (!expired && call->result) result = G_ASYNC_RESULT(g_object_ref(call->result));
    call->release();
    return result;
  }

 private:
  // True when the time ran out first.
  bool iterate_until(PendingCall* call, guint timeout_ms) {
    bool expired = false;
    GSource* timer = g_timeout_source_new(timeout_ms);
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, ctx_);
    while (!call->result && !expired) g_main_context_iteration(ctx_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return expired && !call->result;
  }

  GMainContext* ctx_;
  GCancellable* cancel_;
};

Error glib_error(std::string_view what, GError* error) {
  Error e = Error::message(what, error ? error->message : "failed");
  if (error) g_error_free(error);
  return e;
}

Error timed_out(std::string_view what) { return Error::message(what, "no answer from the Secret Service in time"); }

class LibsecretEntry final : public CredentialEntry {
 public:
  LibsecretEntry(SecretService* service, std::string service_name, std::string account, guint timeout_ms)
      : service_(service),
        service_name_(std::move(service_name)),
        account_(std::move(account)),
        timeout_ms_(timeout_ms),
        schema_(secret_schema_new(service_name_.c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                  "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}

  ~LibsecretEntry() override {
    secret_schema_unref(schema_);
    g_object_unref(service_);
  }

  Result<SecretBytes> read() override {
    CallContext cc;
    auto* call = new PendingCall;
    GHashTable* attrs = attributes();
    secret_service_lookup(service_, schema_, attrs, cc.cancellable(), &PendingCall::on_ready, call);
    g_hash_table_unref(attrs);
    GAsyncResult* result = cc.wait(call, timeout_ms_);
    if (!result) return fail(timed_out("reading the credential"));
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_finish(service_, result, &error);
    g_object_unref(result);
    if (error) return fail(glib_error("reading the credential", error));
    if (!value) return fail(kSecretNotFound);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretBytes out(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
    secret_value_unref(value);
    return out;
  }

  Status write(std::span<const std::uint8_t> secret) override {
    CallContext cc;
    auto* call = new PendingCall;
    GHashTable* attrs = attributes();
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), kContentType);
    const std::string label = account_ + "." + service_name_;
    secret_service_store(service_, schema_, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value, cc.cancellable(),
                         &PendingCall::on_ready, call);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    GAsyncResult* result = cc.wait(call, timeout_ms_);
    if (!result) return fail(timed_out("writing the credential"));
    GError* error = nullptr;
    gboolean ok = secret_service_store_finish(service_, result, &error);
    g_object_unref(result);
    if (!ok) return fail(glib_error("writing the credential", error));
    return {};
  }

 private:
  // The table borrows the entry's strings; it must not outlive the call.
  GHashTable* attributes() const {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account_.c_str()));
    return attrs;
  }

  SecretService* service_;
  std::string service_name_;
  std::string account_;
  guint timeout_ms_;
  SecretSchema* schema_;
};

}  // namespace

Result<std::unique_ptr<CredentialEntry>> LibsecretCredentialStore::open(std::string_view service,
                                                                         std::string_view account) {
  const auto timeout_ms = static_cast<guint>(timeout_.count());
  CallContext cc;
  auto* call = new PendingCall;
  // A service object of our own rather than the process-wide shared one: it
  // binds to this call's context, not to whichever context asked first.
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cc.cancellable(),
                      &PendingCall::on_ready, call);
  GAsyncResult* result = cc.wait(call, timeout_ms);
  if (!result) return fail(timed_out("opening the credential store"));
  GError* error = nullptr;
  SecretService* svc = secret_service_open_finish(result, &error);
  g_object_unref(result);
  if (!svc) return fail(glib_error("opening the credential store", error));
  return std::make_unique<LibsecretEntry>(svc, std::string(service), std::string(account), timeout_ms);
}

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<LibsecretCredentialStore>();
}

}  // namespace kovalin::platform
