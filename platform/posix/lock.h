// A scoped hold on a mutex. The layer uses POSIX threads directly, not the
// C++ library's, so that the program links no part of the C++ runtime.
#pragma once

#include <pthread.h>

namespace ombrix::posix {

class Hold {
public:
    explicit Hold(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~Hold() { pthread_mutex_unlock(&mutex_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& mutex_;
};

}  // namespace ombrix::posix
