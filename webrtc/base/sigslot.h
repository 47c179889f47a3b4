#ifndef WEBRTC_BASE_SIGSLOT_H_
#define WEBRTC_BASE_SIGSLOT_H_

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <utility>

// Signals call member functions of connected slot objects. Either end may go away first: a
// destroyed has_slots object disconnects itself from every signal, and a destroyed signal
// disconnects from every slot object. Disconnecting (or destroying a slot object) while a signal
// is being emitted is safe; the emission skips slots disconnected on the way.
//
// Thread policies: single_threaded takes no lock (one thread uses both ends); multi_threaded_local
// gives each signal and slot object a recursive lock of its own; multi_threaded_global shares
// one. A multi-threaded signal holds its lock while it emits, so a slot object that disconnects
// on another thread waits until the emission has finished and is not called afterwards.
namespace sigslot {

class single_threaded {
 public:
  void lock() {}
  void unlock() {}
};

class multi_threaded_global {
 public:
  void lock() { mutex().lock(); }
  void unlock() { mutex().unlock(); }

 private:
  static std::recursive_mutex& mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;  // never destroyed: used at exit
    return *m;
  }
};

class multi_threaded_local {
 public:
  multi_threaded_local() {}
  // A copy gets a lock of its own.
  multi_threaded_local(const multi_threaded_local&) {}
  multi_threaded_local& operator=(const multi_threaded_local&) { return *this; }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

#ifndef SIGSLOT_DEFAULT_MT_POLICY
#define SIGSLOT_DEFAULT_MT_POLICY multi_threaded_local
#endif

template <class mt_policy>
class lock_block {
 public:
  explicit lock_block(mt_policy* mtx) : mutex_(mtx) { mutex_->lock(); }
  ~lock_block() { mutex_->unlock(); }
  lock_block(const lock_block&) = delete;
  lock_block& operator=(const lock_block&) = delete;

 private:
  mt_policy* mutex_;
};

class has_slots_interface;

class _signal_base_interface {
 public:
  virtual void slot_disconnect(has_slots_interface* pslot) = 0;

 protected:
  virtual ~_signal_base_interface() {}
};

class has_slots_interface {
 public:
  virtual void signal_connect(_signal_base_interface* sender) = 0;
  virtual void signal_disconnect(_signal_base_interface* sender) = 0;
  virtual void disconnect_all() = 0;

 protected:
  virtual ~has_slots_interface() {}
};

// Base of every object whose member functions are connected to signals. Its destructor runs after
// those of derived classes; a slot object emitted to from other threads should call
// disconnect_all() in its own destructor, so no call reaches its half-destroyed members.
template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class has_slots : public has_slots_interface, public mt_policy {
 public:
  has_slots() {}
  // A copy starts without connections: slots belong to the object that was connected.
  has_slots(const has_slots&) : has_slots_interface(), mt_policy() {}
  has_slots& operator=(const has_slots&) { return *this; }
  ~has_slots() override { disconnect_all(); }

  void signal_connect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    senders_.insert(sender);
  }

  void signal_disconnect(_signal_base_interface* sender) override {
    lock_block<mt_policy> lock(this);
    senders_.erase(sender);
  }

  void disconnect_all() override {
    std::set<_signal_base_interface*> senders;
    {
      // Not held while the signals are told, so a signal's lock is never taken inside ours.
      lock_block<mt_policy> lock(this);
      senders.swap(senders_);
    }
    for (_signal_base_interface* sender : senders) sender->slot_disconnect(this);
  }

 private:
  std::set<_signal_base_interface*> senders_;
};

template <class mt_policy, class... Args>
class signal_with_thread_policy : public _signal_base_interface, public mt_policy {
 public:
  signal_with_thread_policy() {}
  signal_with_thread_policy(const signal_with_thread_policy&) = delete;
  signal_with_thread_policy& operator=(const signal_with_thread_policy&) = delete;
  ~signal_with_thread_policy() override { disconnect_all(); }

  // objtype may be a class derived from the one declaring the member function.
  template <class desttype, class objtype>
  void connect(objtype* pclass, void (desttype::*pmemfun)(Args...)) {
    desttype* target = static_cast<desttype*>(pclass);
    has_slots_interface* dest = pclass;
    lock_block<mt_policy> lock(this);
    connected_.push_back(Connection{
        dest, [target, pmemfun](Args... args) { (target->*pmemfun)(std::forward<Args>(args)...); }});
    dest->signal_connect(this);
  }

  void disconnect(has_slots_interface* pclass) {
    bool found = false;
    {
      lock_block<mt_policy> lock(this);
      found = RemoveConnections(pclass);
    }
    if (found) pclass->signal_disconnect(this);
  }

  void disconnect_all() {
    std::set<has_slots_interface*> dests;
    {
      lock_block<mt_policy> lock(this);
      for (Connection& c : connected_) {
        if (c.dest) dests.insert(c.dest);
      }
      RemoveConnections(nullptr);
    }
    for (has_slots_interface* dest : dests) dest->signal_disconnect(this);
  }

  bool is_empty() {
    lock_block<mt_policy> lock(this);
    for (const Connection& c : connected_) {
      if (c.dest) return false;
    }
    return true;
  }

  void emit(Args... args) {
    lock_block<mt_policy> lock(this);
    ++emit_depth_;
    for (auto it = connected_.begin(); it != connected_.end(); ++it) {
      if (it->dest) it->call(args...);
    }
    if (--emit_depth_ == 0 && has_dead_) {
      connected_.remove_if([](const Connection& c) { return c.dest == nullptr; });
      has_dead_ = false;
    }
  }

  void operator()(Args... args) { emit(args...); }

  void slot_disconnect(has_slots_interface* pslot) override {
    lock_block<mt_policy> lock(this);
    RemoveConnections(pslot);
  }

 private:
  struct Connection {
    has_slots_interface* dest;  // null once disconnected during an emission
    std::function<void(Args...)> call;
  };

  // Removes the connections to dest (all when dest is null). Inside an emission they are only
  // marked, so the emitting loop keeps valid iterators; the outermost emission drops them.
  // Caller holds the lock.
  bool RemoveConnections(has_slots_interface* dest) {
    bool found = false;
    for (auto it = connected_.begin(); it != connected_.end();) {
      if (!it->dest || (dest && it->dest != dest)) {
        ++it;
        continue;
      }
      found = true;
      if (emit_depth_ > 0) {
        it->dest = nullptr;
        has_dead_ = true;
        ++it;
      } else {
        it = connected_.erase(it);
      }
    }
    return found;
  }

  std::list<Connection> connected_;
  int emit_depth_ = 0;
  bool has_dead_ = false;
};

template <class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal0 : public signal_with_thread_policy<mt_policy> {};

template <class A1, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal1 : public signal_with_thread_policy<mt_policy, A1> {};

template <class A1, class A2, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal2 : public signal_with_thread_policy<mt_policy, A1, A2> {};

template <class A1, class A2, class A3, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal3 : public signal_with_thread_policy<mt_policy, A1, A2, A3> {};

template <class A1, class A2, class A3, class A4, class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal4 : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4> {};

template <class A1, class A2, class A3, class A4, class A5,
          class mt_policy = SIGSLOT_DEFAULT_MT_POLICY>
class signal5 : public signal_with_thread_policy<mt_policy, A1, A2, A3, A4, A5> {};

}  // namespace sigslot

#endif  // WEBRTC_BASE_SIGSLOT_H_
