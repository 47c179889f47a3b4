// Prints calls per second of ZVInvoke answered by a browser end, of plain V8 calls of a native
// function, and their ratio. Usage: bench_helper [calls] [helper path]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cef/renderer_process.h"
#include "platform/cef/v8_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// run(n, batch) keeps batch calls in flight: the last answer of a batch sends the next batch.
// With batch 1 every call is a full round trip on its own. Batches stay small so neither
// process can fill the other's socket buffer while it is not reading.
const char kPage[] = R"(
function run(n, batch) {
  var sent = 0, answered = 0;
  function onAnswer() {
    if (++answered == n) ZVInvoke({name: 'done', args: [answered]});
    else if (answered == sent) sendBatch();
  }
  function sendBatch() {
    for (var i = 0; i < batch && sent < n; ++i) {
      ++sent;
      ZVInvoke({name: 'f', args: [sent, 'x', true], onSuccess: onAnswer});
    }
  }
  sendBatch();
})";

// Plays the browser end for run() in kPage: answers each call until the page sends "done", then
// divides n by the elapsed time. Gives 0 on any failure, which main takes as no result. For n =
// 250 and batch 100 the page sends 100, 100 and 50 calls, then "done".
double BridgeCallsPerSecond(const std::string& helper, int n, int batch) {
  CefRendererProcess renderer;
  std::string error;
  if (!renderer.Launch(helper) || !renderer.CreateBrowser(1) ||
      !renderer.LoadScript(1, 0, "bench.js", kPage, &error)) {
    std::fprintf(stderr, "bench_helper: renderer did not start %s\n", error.c_str());
    return 0;
  }
  // Starts after launch and script loading, so only the calls are timed.
  Clock::time_point start = Clock::now();
  std::string result;
  if (!renderer.Eval(1, 0, "run(" + std::to_string(n) + ", " + std::to_string(batch) + ")", &result)) return 0;
  int answered = 0;
  for (;;) {
    CefRendererProcess::Message m;
    if (!renderer.WaitForMessage(10000, &m)) {
      std::fprintf(stderr, "bench_helper: renderer stopped after %d calls\n", answered);
      return 0;
    }
    CefRefPtr<CefListValue> args = m.message->GetArgumentList();
    // The closing message is itself a ZVInvoke call, but it is neither answered nor counted, so
    // answered should end at exactly n.
    if (args->GetList(1)->GetString(0).ToString() == "done") break;
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("ZVInvoke");
    // The number in slot 0 goes back as it came, since up to 100 calls can be open at once.
    reply->GetArgumentList()->SetInt(0, args->GetInt(0));
    reply->GetArgumentList()->SetInt(1, 0);
    reply->GetArgumentList()->SetString(2, "ok");
    renderer.SendProcessMessage(m.browser_id, reply);
    ++answered;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  renderer.Quit();
  return answered == n ? n / seconds : 0;
}

// Returns its argument count, 3 for the call below, which gives the script a sum that can be
// checked.
void Native(const v8::FunctionCallbackInfo<v8::Value>& info) { info.GetReturnValue().Set(info.Length()); }

double PlainCallsPerSecond(const char* program, int n) {
  CefV8Engine engine(program);
  v8::Isolate* isolate = engine.isolate();
  double rate = 0;
  {
    // The inner block closes every scope and handle before the engine that owns the isolate is
    // destroyed.
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> ctx = v8::Context::New(isolate);
    v8::Context::Scope context_scope(ctx);
    v8::Local<v8::Function> f = v8::Function::New(ctx, Native).ToLocalChecked();
    ctx->Global()->Set(ctx, v8::String::NewFromUtf8Literal(isolate, "f"), f).Check();
    std::string code = "var s = 0; for (var i = 1; i <= " + std::to_string(n) + "; ++i) s += f(i, 'x', true); s";
    v8::Local<v8::Script> script =
        v8::Script::Compile(ctx, v8::String::NewFromUtf8(isolate, code.c_str()).ToLocalChecked()).ToLocalChecked();
    // Compiling is already done here, so the time covers only the running of the loop.
    Clock::time_point start = Clock::now();
    v8::Local<v8::Value> sum = script->Run(ctx).ToLocalChecked();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Accepts the rate only if every call returned 3: 100,000 calls must add up to 300,000.
    if (sum->NumberValue(ctx).FromMaybe(0) == 3.0 * n) rate = n / seconds;
  }
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string helper = argc > 2 ? argv[2] : OSTREL_HELPER_PATH;
  // Text that is not a number becomes 0 in atoi and also ends here, with exit code 2; a failed
  // measurement gives 1.
  if (n <= 0) return 2;
  double one_by_one = BridgeCallsPerSecond(helper, n, 1);
  double batched = BridgeCallsPerSecond(helper, n, 100);
  double plain = PlainCallsPerSecond(argv[0], n);
  if (one_by_one <= 0 || batched <= 0 || plain <= 0) return 1;
  std::printf("calls: %d\n", n);
  std::printf("ZVInvoke, one call in flight:    %10.0f calls/s (%8.2f us each)\n", one_by_one, 1e6 / one_by_one);
  // With 100 calls in flight the time each is the inverse of the throughput, not the wait of a
  // single call: 50,000 calls/s print as 20 us.
  std::printf("ZVInvoke, 100 calls in flight:   %10.0f calls/s (%8.2f us each)\n", batched, 1e6 / batched);
  std::printf("plain V8 native function calls:  %10.0f calls/s (%8.3f us each)\n", plain, 1e6 / plain);
  std::printf("ratio plain/bridge: %.0f (one in flight), %.0f (100 in flight)\n", plain / one_by_one, plain / batched);
  return 0;
}
