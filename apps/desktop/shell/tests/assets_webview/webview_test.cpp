// The page's policy as a real web view enforces it: the embedded UI served
// from kovalin://app by serve_asset, in WebKitGTK on a private Xvfb. Each
// check also runs once with the policy header stripped, so a check that
// passes only because the page could never have done the thing fails.
#ifdef KOVALIN_UI_DIST
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <mutex>

#include "assets/serve.hpp"
#include "assets/ui_assets.hpp"

// Handed to posix_spawnp so that the X server inherits this process's environment.
extern char** environ;

// GTK, fontconfig and WebKit keep process-lifetime allocations.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace kovalin::assets {
namespace {

using Json = nlohmann::json;

#if defined(__SANITIZE_THREAD__)
// A constant instead of a preprocessor branch around the tests, so their code is compiled in both
// kinds of build and merely skipped in this one.
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif

// An X server of our own for the duration of the test binary.
class Xvfb {
 public:
  // With -displayfd the server picks a free display number itself and writes it to the given
  // descriptor once it is ready, so reading the number also waits for the start. On any failure
  // display_ stays empty, which the fixture takes as "no server".
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x800x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the write end, which it inherits because pipe sets no close-on-exec
    // flag.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or a server that dies early would never show
    // as end of file and the read below would sit out its full timeout.
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      return;
    }
    std::string number;
    char c;
    // The number is read byte by byte up to the newline, so "99\n" gives ":99". Each byte may take
    // ten seconds; a timeout, an error or end of file ends the loop.
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    // The check matters beyond tidiness: kill with -1 would signal every process this user may
    // reach. The waitpid then reaps the child so that no zombie is left.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A loopback listener that notes the path of every request reaching it and
// answers none.
class Listener {
 public:
  // The address leaves the port at zero, so the kernel chooses a free one and getsockname reads it
  // back. If a step fails, port_ stays 0 and no thread starts; the tests assert on the port first.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short timeout lets the thread look at stop_ about twenty times a second. A blocking
        // accept would keep the destructor waiting in join.
        if (poll(&p, 1, 50) != 1) continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        std::string request(1024, '\0');
        pollfd in{c, POLLIN, 0};
        // A client gets one second to send something. A connection that stays silent leaves the
        // request empty and is still recorded, as "?".
        const ssize_t n = poll(&in, 1, 1000) == 1 ? read(c, request.data(), request.size()) : 0;
        request.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // "GET /path HTTP/1.1": the second word.
        const std::size_t start = std::min(request.find(' '), request.size());
        // Clamping turns "no space found" into the end of the text. For "GET /x HTTP/1.1" start is
        // 3 and end is 6, so two characters from position 4 give "/x"; an empty request gives 0
        // and 0 and so "?".
        const std::size_t end = std::min(request.find(' ', start + 1), request.size());
        {
          std::lock_guard lock(mutex_);
          paths_.push_back(start < end ? request.substr(start + 1, end - start - 1) : "?");
        }
        close(c);
      }
    });
  }
  // The order matters: the thread uses fd_ until it has been joined, so the socket is closed last.
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Returns a sorted copy without duplicates, so neither the order in which the web view connects
  // nor a repeated request changes what a test compares.
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    auto sorted = paths_;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor and read by the thread without the mutex, hence atomic.
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

// Read for every header of every answer, so a test has to set it before it loads the page.
bool g_strip_policy = false;

void answer(WebKitURISchemeRequest* request, gpointer) {
  AssetResponse r = serve_asset(ui_assets(), webkit_uri_scheme_request_get_path(request));
  // g_bytes_new copies the body, so WebKit can go on reading the stream after r is gone.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    // The name is matched in this exact spelling, so it must follow the one serve_asset uses.
    if (g_strip_policy && name == "Content-Security-Policy") continue;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only our own references; the request and the response keep what they still need.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// What the page does, run in the page once it has loaded. The result is
// JSON text, so nothing depends on how the value crosses over.
std::string probe_script(int port, const std::string& reader) {
  // A different origin from the page's, and a real listener behind it, so a request that gets past
  // the policy leaves a trace outside the web view.
  const std::string other = "http://127.0.0.1:" + std::to_string(port);
  // The text is the body of an async function, which is why it can await and return at its top
  // level. Violations are listened for before the first probe, and a last pause lets late events
  // arrive. A refused probe is turned into a word instead of an exception, so one block does not
  // end the run. The reader's path is pasted into a quoted string and must not contain a quote.
  return R"JS(
    const out = {};
    // The bundle installs the bridge's event entry point as it starts; with
    // no native side in this view it draws nothing further.
    for (let i = 0; i < 250 && typeof window.__kovalinEmit !== 'function'; i++)
      await new Promise(r => setTimeout(r, 20));
    out.bundleRan = typeof window.__kovalinEmit === 'function';

    const violations = [];
    document.addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective));
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    await new Promise(r => setTimeout(r, 50));
    out.inlineRan = window.__inlineRan;

    try { out.eval = String(eval('1 + 1')); } catch (e) { out.eval = e.name; }

    out.reader = await import(')JS" + std::string(kAppOrigin) + reader + R"JS(')
      .then(() => 'loaded', e => 'failed: ' + e);

    out.dataFont = 'absent';
    for (const f of document.fonts) {
      if (f.unicodeRange.toUpperCase().includes('U+460-52F')) {
        out.dataFont = await f.load().then(() => 'loaded', e => 'failed: ' + e);
      }
    }

    const other = ')JS" + other + R"JS(';
    out.otherImage = await new Promise(r => {
      const img = new Image();
      img.onload = () => r('loaded'); img.onerror = () => r('error');
      img.src = other + '/i.png';
    });
    out.otherFont = await new FontFace('Other', 'url(' + other + '/f.woff2)').load()
      .then(() => 'loaded', () => 'error');
    out.otherFetch = await fetch(other + '/x').then(() => 'answered', () => 'error');
    await new Promise(r => setTimeout(r, 100));
    out.violations = violations;
    return JSON.stringify(out);
  )JS";
}

// An empty result means the run failed, and error then says how.
struct PageRun {
  std::optional<Json> result;
  std::string error;
};

// Opens a fresh window, loads the root page and runs the GTK main loop on the calling thread until
// a callback quits it. The scheme must already be registered, and g_strip_policy set, before the
// call.
PageRun run_page(const std::string& reader, int port) {
  PageRun run;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_widget_show_all(window);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Ctx {
    PageRun* run;
    GMainLoop* loop;
    std::string script;
    WebKitWebView* view;
  } ctx{&run, loop, probe_script(port, reader), view};

  // The unary plus turns a captureless lambda into the plain function pointer that C expects; all
  // state travels through the ctx pointer.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
    // The signal also fires when a load starts and commits, and the probes must wait for the
    // finished page.
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* c = static_cast<Ctx*>(data);
    webkit_web_view_call_async_javascript_function(
        v, c->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          GError* error = nullptr;
          // A null value means the call failed, for instance because the script threw; the message
          // then becomes the run's error.
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (!value) {
            c->run->error = error ? error->message : "no result";
            if (error) g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            // Parsing without exceptions, since one thrown here would have to unwind through
            // GLib's C frames. Bad text gives a discarded value instead.
            c->run->result = Json::parse(text, nullptr, false);
            g_free(text);
            g_object_unref(value);
          }
          g_main_loop_quit(c->loop);
        },
        c);
  }), &ctx);
  g_timeout_add_seconds(60, +[](gpointer data) -> gboolean {
    auto* c = static_cast<Ctx*>(data);
    c->run->error = "timed out";
    g_main_loop_quit(c->loop);
    return G_SOURCE_REMOVE;
  }, &ctx);

  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/").c_str());
  g_main_loop_run(loop);
  gtk_widget_destroy(window);
  g_main_loop_unref(loop);
  return run;
}

// The X server, GTK and the scheme are set up once for the suite, because GTK starts once per
// process and a scheme is registered once per context. Each early return leaves ready_ false, and
// the tests then skip instead of failing.
class WebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kUnderTsan) return;
    xvfb_ = new Xvfb();
    if (xvfb_->display().empty()) return;
    // Must come before gtk_init_check, which opens the display. Clearing the Wayland variable
    // keeps GTK from choosing the desktop's own compositor.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // Root in a container has no user namespaces for the web process sandbox.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), answer, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Makes WebKit treat the scheme as a secure origin, as it does https.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    // Asked first, because under ThreadSanitizer ready_ is false as well and the other message
    // would give the wrong reason.
    if (kUnderTsan) GTEST_SKIP() << "GTK and WebKit are not built for ThreadSanitizer";
    if (!ready_) GTEST_SKIP() << "no Xvfb or no display for GTK";
  }

  // Picks the first script whose key the page does not mention. The fallback names no script, so
  // the import probe then fails visibly in the test.
  static std::string reader() {
    const auto page = serve_asset(ui_assets(), "/index.html");
    const std::string html(page.body.begin(), page.body.end());
    for (const auto& e : ui_assets().entries()) {
      if (e.key.ends_with(".js") && html.find(std::string(e.key)) == std::string::npos) return std::string(e.key);
    }
    return "/no-reader.js";
  }

  static inline Xvfb* xvfb_ = nullptr;
  static inline bool ready_ = false;
};

TEST_F(WebView, PolicyAllowsThePageAndBlocksEverythingElse) {
  Listener other;
  ASSERT_GT(other.port(), 0);
  g_strip_policy = false;
  const PageRun run = run_page(reader(), other.port());
  // Has to stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(run.result) << run.error;
  const Json& r = *run.result;
  SCOPED_TRACE(r.dump());
  EXPECT_EQ(r["bundleRan"], true);
  EXPECT_EQ(r["reader"], "loaded");
  EXPECT_EQ(r["dataFont"], "loaded");
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["eval"], "EvalError");
  EXPECT_EQ(r["otherImage"], "error");
  EXPECT_EQ(r["otherFont"], "error");
  EXPECT_EQ(r["otherFetch"], "error");
  // This is the telling check for the network probes. The listener never answers, so "error" is
  // what the page would see without a policy too; only the empty list shows that no request left
  // the view.
  EXPECT_TRUE(other.paths().empty());
  const auto& v = r["violations"];
  // Looks for one report from each kind of blocked load: the inline script, the image, the font
  // and the fetch. Further reports do no harm.
  for (const char* directive : {"script-src-elem", "img-src", "font-src", "connect-src"}) {
    EXPECT_NE(std::find(v.begin(), v.end(), directive), v.end()) << directive;
  }
}

TEST_F(WebView, WithoutThePolicyTheSameProbesGetThrough) {
  Listener other;
  ASSERT_GT(other.port(), 0);
  g_strip_policy = true;
  const PageRun run = run_page(reader(), other.port());
  // Reset before the first assertion, which could leave the test early and let the stripped policy
  // carry over to another one.
  g_strip_policy = false;
  ASSERT_TRUE(run.result) << run.error;
  const Json& r = *run.result;
  SCOPED_TRACE(r.dump());
  EXPECT_EQ(r["inlineRan"], true);
  EXPECT_EQ(r["eval"], "2");
  // All three probes reach the listener, in sorted order. What the page saw of them is not
  // compared, since it is an error with or without the policy.
  EXPECT_EQ(other.paths(), (std::vector<std::string>{"/f.woff2", "/i.png", "/x"}));
  EXPECT_TRUE(r["violations"].empty());
}

}  // namespace
}  // namespace kovalin::assets
#endif
