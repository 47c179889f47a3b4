/*
 * Starts a helper program joined to this process by a socket pair and drives it with framed lists.
 * Load and eval commands wait in RunCommand for the result frame that carries their sequence
 * number; the other commands are sent without waiting for a result. Incoming frames pass through
 * Pump, which records results, offers messages to the router and queues the ones it does not take
 * for WaitForMessage. Frames are read only while a caller waits in RunCommand or WaitForMessage.
 * Launch has to succeed before a command can be sent.
 */
#include "platform/cef/renderer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {
// The renderer's end of the channel, as it appears in the child.
constexpr int kChildFd = 3;
// How long a command may take before the renderer counts as hung.
constexpr int kCommandTimeoutMs = 30000;
}  // namespace

CefRendererProcess::CefRendererProcess()
    : router_(std::make_unique<CefMessageRouterBrowserSide>(
          CefMessageRouterConfig(),
          [this](int browser_id, CefRefPtr<CefProcessMessage> message) {
            return SendProcessMessage(browser_id, message);
          })) {}

CefRendererProcess::~CefRendererProcess() {
  if (pid_ > 0) Quit();
}

bool CefRendererProcess::Launch(const std::string& helper_path, const std::vector<std::string>& extra_args) {
  if (pid_ > 0) return false;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  // With standard streams closed the child's end could already be number kChildFd, and a dup2
  // onto itself would keep close-on-exec; move it above first.
  if (fds[1] <= kChildFd) {
    // Takes the lowest free number from 4 up. If the pair is 3 and 4 nothing moves: the child's
    // dup2 replaces only its own copy of the parent's end.
    int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, kChildFd + 1);
    close(fds[1]);
    if (moved < 0) {
      close(fds[0]);
      return false;
    }
    fds[1] = moved;
  }

  std::vector<std::string> args{helper_path, "--type=renderer", "--ipc-fd=" + std::to_string(kChildFd)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside args, so args must be complete here and stay
  // unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so only the child's end crosses the exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, helper_path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A copy of the child's end left open here would keep the socket alive after the renderer dies,
  // and Receive would not see the stream close.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::fprintf(stderr, "browser: cannot start %s\n", helper_path.c_str());
    return false;
  }
  pid_ = pid;
  channel_ = std::make_unique<CefIpcChannel>(fds[0]);
  return true;
}

bool CefRendererProcess::Send(const CefListValue& command) { return channel_ && channel_->Send(command); }

bool CefRendererProcess::CreateBrowser(int browser_id) {
  CefRefPtr<CefListValue> c = CefListValue::Create();
  c->SetString(0, cef_ipc::kCreateBrowser);
  c->SetInt(1, browser_id);
  return Send(*c);
}

bool CefRendererProcess::LoadScript(int browser_id, int frame_id, const std::string& url,
                                    const std::string& script, std::string* error) {
  CefRefPtr<CefListValue> c = CefListValue::Create();
  c->SetString(0, cef_ipc::kLoad);
  // Entry 1 is left for RunCommand, which puts the sequence number there.
  c->SetInt(2, browser_id);
  c->SetInt(3, frame_id);
  c->SetString(4, url);
  c->SetString(5, script);
  std::string text;
  bool ok = RunCommand(c, &text);
  if (!ok && error) *error = text;
  return ok;
}

bool CefRendererProcess::LoadFile(int browser_id, int frame_id, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream script;
  script << in.rdbuf();
  return LoadScript(browser_id, frame_id, "file://" + path, script.str(), error);
}

bool CefRendererProcess::Eval(int browser_id, int frame_id, const std::string& code, std::string* result) {
  CefRefPtr<CefListValue> c = CefListValue::Create();
  c->SetString(0, cef_ipc::kEval);
  c->SetInt(2, browser_id);
  c->SetInt(3, frame_id);
  c->SetString(4, code);
  std::string text;
  bool ok = RunCommand(c, &text);
  if (result) *result = text;
  return ok;
}

// Numbers the command, sends it and pumps until the result with that number is in. If command 7
// timed out and its answer arrives during command 8, the loop sees 7, not 8, and reads on. The
// limit applies to each wait for a frame, so messages arriving in between restart it.
bool CefRendererProcess::RunCommand(CefRefPtr<CefListValue> command, std::string* text) {
  int seq = ++next_seq_;
  command->SetInt(1, seq);
  have_result_ = false;
  if (!Send(*command)) {
    *text = "renderer not reachable";
    return false;
  }
  while (!have_result_ || result_seq_ != seq) {
    if (!Pump(kCommandTimeoutMs)) {
      *text = "renderer did not answer";
      return false;
    }
  }
  *text = result_text_;
  return result_ok_;
}

bool CefRendererProcess::ReleaseFrame(int browser_id, int frame_id) {
  CefRefPtr<CefListValue> c = CefListValue::Create();
  c->SetString(0, cef_ipc::kRelease);
  c->SetInt(1, browser_id);
  c->SetInt(2, frame_id);
  return Send(*c);
}

bool CefRendererProcess::SendProcessMessage(int browser_id, CefRefPtr<CefProcessMessage> message) {
  if (!message) return false;
  CefRefPtr<CefListValue> c = CefListValue::Create();
  c->SetString(0, cef_ipc::kMessage);
  c->SetInt(1, browser_id);
  c->SetString(2, message->GetName());
  c->SetList(3, message->GetArgumentList());
  return Send(*c);
}

bool CefRendererProcess::WaitForMessage(int timeout_ms, Message* out) {
  // A true from Pump only means that a frame was read; it may have been a result or a router
  // query, so the queue is checked again.
  while (messages_.empty()) {
    if (!Pump(timeout_ms)) return false;
  }
  *out = messages_.front();
  messages_.pop_front();
  return true;
}

bool CefRendererProcess::Pump(int timeout_ms) {
  if (!channel_) return false;
  CefRefPtr<CefListValue> frame;
  if (channel_->Receive(&frame, timeout_ms) != CefIpcChannel::Result::kOk) return false;
  std::string kind = frame->GetString(0).ToString();
  if (kind == cef_ipc::kResult) {
    have_result_ = true;
    result_seq_ = frame->GetInt(1);
    result_ok_ = frame->GetBool(2);
    result_text_ = frame->GetString(3).ToString();
  } else if (kind == cef_ipc::kMessage) {
    Message m;
    m.browser_id = frame->GetInt(1);
    m.message = CefProcessMessage::Create(frame->GetString(2));
    if (CefRefPtr<CefListValue> args = frame->GetList(3)) {
      CefRefPtr<CefListValue> target = m.message->GetArgumentList();
      for (size_t i = 0; i < args->GetSize(); ++i) target->SetEntry(i, *args->entry(i));
    }
    if (!router_->OnProcessMessageReceived(m.browser_id, m.message)) messages_.push_back(m);
  }
  return true;
}

int CefRendererProcess::Wait() {
  // A renderer that does not end within the limit is killed rather than waited for for ever.
  constexpr int kStepUs = 2000;
  int status = 0;
  pid_t r = 0;
  for (int waited_us = 0; r == 0; waited_us += kStepUs) {
    // The kill needs waited_us to hit the limit exactly: 30000 * 1000 is 15000 steps of 2000. A
    // step that does not divide the limit would skip the kill. Polling goes on afterwards to
    // collect the process.
    if (waited_us == kCommandTimeoutMs * 1000) kill(pid_, SIGKILL);
    r = waitpid(pid_, &status, WNOHANG);
    // An interrupted call counts as still running. Any other failure leaves r negative, which ends
    // the loop and gives -1.
    if (r < 0 && errno == EINTR) r = 0;
    if (r == 0) usleep(kStepUs);
  }
  pid_ = -1;
  return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CefRendererProcess::Quit() {
  if (pid_ <= 0) return -1;
  CefRefPtr<CefListValue> c = CefListValue::Create();
  c->SetString(0, cef_ipc::kQuit);
  // If the command cannot be sent, the renderer is killed so that Wait can collect it. channel_ is
  // kept until Wait returns, because contexts released during the shutdown may still send
  // messages.
  if (!Send(*c)) kill(pid_, SIGKILL);
  int status = Wait();
  channel_.reset();
  return status;
}
