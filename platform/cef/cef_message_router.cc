/*
 * Carries queries from page script in a renderer process to handlers in the browser process and
 * brings the answers back. The renderer half installs two functions in a new context, records each
 * accepted query under an id and sends it as a message; the browser half keeps its own table of
 * live queries and offers each new one to its handlers. The answer returns as a reply message,
 * which runs the page's callback in the context that asked. Both tables drop a query when it
 * fails, is cancelled or succeeds without being persistent, so later answers to it are ignored.
 */
#include "platform/cef/cef_message_router.h"

#include <climits>
#include <cstdio>

namespace {

// Reply frame: context id, query id, success, then the response, or the error code and message.
std::string ReplyName(const CefMessageRouterConfig& config) {
  // Both halves build the reply name from their own config, so the two configs must agree; the
  // defaults give cefQueryReply.
  return config.js_query_function.ToString() + "Reply";
}

class RouterRendererSide : public CefMessageRouterRendererSide, public CefV8Handler {
 public:
  explicit RouterRendererSide(const CefMessageRouterConfig& config) : config_(config) {}

  int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override {
    int n = 0;
    for (const auto& [id, q] : pending_) {
      // A null browser or context matches everything, so passing two nulls counts all pending
      // queries.
      if ((!browser || q.browser_id == browser->GetIdentifier()) && (!context || q.context->IsSame(context))) ++n;
    }
    return n;
  }

  void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> context) override {
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    if (!global) return;
    // Read-only and undeletable, so page script cannot replace the query functions by assignment.
    auto attributes = static_cast<CefV8Value::PropertyAttribute>(
        V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM | V8_PROPERTY_ATTRIBUTE_DONTDELETE);
    for (const CefString& name : {config_.js_query_function, config_.js_cancel_function}) {
      // The context must be current at this point: without one CreateFunction returns null and
      // SetValue then installs nothing.
      global->SetValue(name, CefV8Value::CreateFunction(name, this), attributes);
    }
    // Ids start at 1, because ContextId uses 0 for a context that is not registered.
    contexts_.emplace_back(context, ++last_context_id_);
  }

  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                         CefRefPtr<CefV8Context> context) override {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.context->IsSame(context)) {
        // Tells the browser half to forget the query, so its handlers can stop working on it.
        SendCancel(browser, it->second.context_id, it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
      if (it->first->IsSame(context)) {
        contexts_.erase(it);
        break;
      }
    }
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    if (message->GetName().ToString() != ReplyName(config_)) return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    auto it = pending_.find(args->GetInt(1));
    // A query id can come round again after the count wraps. The context id then keeps a late
    // answer to an old query from reaching a new one in another context.
    if (it == pending_.end() || it->second.context_id != args->GetInt(0) ||
        it->second.browser_id != browser->GetIdentifier()) {
      return true;  // an answer to a query that already ended
    }
    // A copy, because the entry may be erased on the next lines, or by the callback itself if it
    // cancels the query while running.
    Query query = it->second;
    bool success = args->GetBool(2);
    // A finished query goes before its callback runs, so a callback that tries to cancel it gets
    // false.
    if (!success || !query.persistent || !query.context->IsValid()) pending_.erase(it);
    // Creating values and ExecuteFunction both need a current context. Enter fails once the
    // context is invalid, and the answer is then dropped.
    if (!query.context->Enter()) return true;
    if (success && query.on_success) {
      query.on_success->ExecuteFunction(nullptr, {CefV8Value::CreateString(args->GetString(3))});
    } else if (!success && query.on_failure) {
      query.on_failure->ExecuteFunction(
          nullptr, {CefV8Value::CreateInt(args->GetInt(3)), CefV8Value::CreateString(args->GetString(4))});
    }
    query.context->Exit();
    return true;
  }

  // Reached through InvokeHandler when script calls either installed function. A non-empty
  // exception becomes a thrown Error, and retval is then ignored.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    int context_id = ContextId(context);
    if (!context || context_id == 0) {
      exception = "Invalid context";
      return true;
    }
    if (name == config_.js_query_function) {
      StartQuery(context, context_id, arguments, retval, exception);
    } else if (name == config_.js_cancel_function) {
      Cancel(context, context_id, arguments, retval, exception);
    }
    return true;
  }

 private:
  // The strong references keep the context and the callbacks alive until the query ends.
  struct Query {
    CefRefPtr<CefV8Context> context;
    int context_id;
    int browser_id;
    CefRefPtr<CefV8Value> on_success;
    CefRefPtr<CefV8Value> on_failure;
    bool persistent;
  };

  int ContextId(const CefRefPtr<CefV8Context>& context) const {
    for (const auto& [c, id] : contexts_) {
      if (c->IsSame(context)) return id;
    }
    return 0;
  }

  // Checks every member before taking an id or sending, so a rejected call leaves no pending entry
  // behind.
  void StartQuery(CefRefPtr<CefV8Context> context, int context_id, const CefV8ValueList& arguments,
             CefRefPtr<CefV8Value>& retval, CefString& exception) {
    if (arguments.size() != 1 || !arguments[0]->IsObject()) {
      exception = "Invalid arguments; expecting a single object";
      return;
    }
    CefRefPtr<CefV8Value> arg = arguments[0];
    CefRefPtr<CefV8Value> request = arg->GetValue("request");
    if (!request || !request->IsString()) {
      exception = "Invalid arguments; object member 'request' is required and must have type string";
      return;
    }
    CefRefPtr<CefV8Value> callbacks[2];
    const char* members[2] = {"onSuccess", "onFailure"};
    for (int i = 0; i < 2; ++i) {
      // Both callbacks are optional, and a missing one stays null and is skipped when the answer
      // comes. A member that is present but undefined is rejected as not being a function.
      if (!arg->HasValue(members[i])) continue;
      callbacks[i] = arg->GetValue(members[i]);
      if (!callbacks[i] || !callbacks[i]->IsFunction()) {
        exception = std::string("Invalid arguments; object member '") + members[i] + "' must have type function";
        return;
      }
    }
    bool persistent = false;
    if (arg->HasValue("persistent")) {
      CefRefPtr<CefV8Value> p = arg->GetValue("persistent");
      if (!p || !p->IsBool()) {
        exception = "Invalid arguments; object member 'persistent' must have type boolean";
        return;
      }
      persistent = p->GetBoolValue();
    }
    int id = NextId();
    CefRefPtr<CefBrowser> browser = context->GetBrowser();
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(config_.js_query_function);
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    // The browser half reads these by position: context id, query id, request, persistent.
    list->SetInt(0, context_id);
    list->SetInt(1, id);
    list->SetString(2, request->GetStringValue());
    list->SetBool(3, persistent);
    // Recorded before sending, so that the entry is in place by the time an answer can arrive.
    pending_[id] = {context, context_id, browser->GetIdentifier(), callbacks[0], callbacks[1], persistent};
    browser->SendProcessMessage(PID_BROWSER, message);
    retval = CefV8Value::CreateInt(id);
  }

  void Cancel(CefRefPtr<CefV8Context> context, int context_id, const CefV8ValueList& arguments,
              CefRefPtr<CefV8Value>& retval, CefString& exception) {
    if (arguments.size() != 1 || !arguments[0]->IsInt()) {
      exception = "Invalid arguments; expecting a single integer";
      return;
    }
    auto it = pending_.find(arguments[0]->GetIntValue());
    // A page can cancel just the queries of its own context; another context's id gives false.
    bool found = it != pending_.end() && it->second.context_id == context_id;
    if (found) {
      SendCancel(context->GetBrowser(), context_id, it->first);
      pending_.erase(it);
    }
    retval = CefV8Value::CreateBool(found);
  }

  void SendCancel(CefRefPtr<CefBrowser> browser, int context_id, int id) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(config_.js_cancel_function);
    message->GetArgumentList()->SetInt(0, context_id);
    message->GetArgumentList()->SetInt(1, id);
    browser->SendProcessMessage(PID_BROWSER, message);
  }

  // Positive ids; after INT_MAX the count starts again at 1, past ids still pending.
  int NextId() {
    do {
      last_id_ = last_id_ == INT_MAX ? 1 : last_id_ + 1;
    } while (pending_.count(last_id_));
    return last_id_;
  }

  CefMessageRouterConfig config_;
  std::vector<std::pair<CefRefPtr<CefV8Context>, int>> contexts_;
  // Keyed by query id, which is unique across all contexts and browsers served by this object.
  std::map<int, Query> pending_;
  int last_context_id_ = 0;
  int last_id_ = 0;
};

}  // namespace

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config) {
  return new CefRefCounted<RouterRendererSide>(config);
}

// Live queries by (browser id, query id), with the context id their replies must carry.
struct CefMessageRouterBrowserSide::State {
  struct Live {
    int context_id;
    bool persistent;
  };
  CefMessageRouterConfig config;
  Sender sender;
  std::map<std::pair<int, int>, Live> live;

  // Does nothing once the query has ended. The first failure ends it, as does the first success of
  // a query that is not persistent.
  void Reply(int browser_id, int query_id, bool success, const CefString& response, int code,
             const CefString& error) {
    auto it = live.find({browser_id, query_id});
    if (it == live.end()) return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(ReplyName(config));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, it->second.context_id);
    args->SetInt(1, query_id);
    args->SetBool(2, success);
    if (success) {
      args->SetString(3, response);
    } else {
      args->SetInt(3, code);
      args->SetString(4, error);
    }
    // Erased before sending, so that a second answer made from within sender finds no entry.
    if (!success || !it->second.persistent) live.erase(it);
    if (!sender(browser_id, message)) std::fprintf(stderr, "router: reply to query %d not sent\n", query_id);
  }
};

namespace {

// Refers to the router's state weakly, so a handler may keep the callback after the router is
// gone; its calls then do nothing.
class BrowserCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  BrowserCallback(std::weak_ptr<CefMessageRouterBrowserSide::State> state, int browser_id, int query_id)
      : state_(std::move(state)), browser_id_(browser_id), query_id_(query_id) {}

  void Success(const CefString& response) override {
    if (auto s = state_.lock()) s->Reply(browser_id_, query_id_, true, response, 0, CefString());
  }
  void Failure(int error_code, const CefString& error_message) override {
    if (auto s = state_.lock()) s->Reply(browser_id_, query_id_, false, CefString(), error_code, error_message);
  }

 private:
  std::weak_ptr<CefMessageRouterBrowserSide::State> state_;
  int browser_id_;
  int query_id_;
};

}  // namespace

CefMessageRouterBrowserSide::CefMessageRouterBrowserSide(const CefMessageRouterConfig& config, Sender sender)
    : config_(config), state_(std::make_shared<State>()) {
  state_->config = config;
  state_->sender = std::move(sender);
}

CefMessageRouterBrowserSide::~CefMessageRouterBrowserSide() = default;

void CefMessageRouterBrowserSide::AddHandler(Handler* handler) {
  if (handler) handlers_.push_back(handler);
}

bool CefMessageRouterBrowserSide::OnProcessMessageReceived(int browser_id, CefRefPtr<CefProcessMessage> message) {
  std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  int query_id = args->GetInt(1);
  if (name == config_.js_cancel_function.ToString()) {
    // Handlers hear of a cancel if the query was still live, and not when it had already ended.
    if (state_->live.erase({browser_id, query_id})) {
      for (Handler* h : handlers_) h->OnQueryCanceled(browser_id, query_id);
    }
    return true;
  }
  if (name != config_.js_query_function.ToString()) return false;
  bool persistent = args->GetBool(3);
  // Entered before the handlers are asked, because one may answer inside OnQuery and Reply needs
  // the entry by then.
  state_->live[{browser_id, query_id}] = {args->GetInt(0), persistent};
  CefRefPtr<Callback> callback = new CefRefCounted<BrowserCallback>(state_, browser_id, query_id);
  for (Handler* h : handlers_) {
    // The first handler to return true takes the query, and those after it are not asked.
    if (h->OnQuery(browser_id, query_id, args->GetString(2), persistent, callback)) return true;
  }
  // Ends the query, persistent or not, and reaches the page's onFailure with code -1.
  callback->Failure(-1, "Unhandled request");
  return true;
}
