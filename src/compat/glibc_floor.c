/* Linked into release add-ons built against an older C library (see
 * cmake/sysroot.cmake). The compiler's own runtime, which we link in
 * statically, was built against this machine's newer glibc and refers to a
 * few of its newer symbols; these definitions stand in for them, so the
 * add-on asks the system for nothing above the older library. All of them
 * stay inside the add-on (hidden, and the export list names only the
 * registration function). The unwinder is the system's own libgcc_s, which
 * every glibc system has (Node itself loads it), not a static copy that
 * would look for the newer library's object lookup. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#define VMP_HIDDEN __attribute__((visibility("hidden")))

/* glibc 2.32: lets libstdc++ skip atomic reference counts while the process
 * has one thread. Zero means "maybe several", always correct. */
VMP_HIDDEN char __libc_single_threaded = 0;

/* glibc 2.30: a condition wait against a chosen clock. Older libraries only
 * wait against the wall clock, so a monotonic deadline becomes the wall-clock
 * time that is as far away; the callers re-check their own clock after
 * waking, so a wall-clock jump costs at most one extra wake-up. */
VMP_HIDDEN int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                                      const struct timespec* abstime) {
  if (clock == CLOCK_REALTIME) return pthread_cond_timedwait(cond, mutex, abstime);
  if (clock != CLOCK_MONOTONIC) return EINVAL;
  struct timespec now_mono, now_real;
  clock_gettime(CLOCK_MONOTONIC, &now_mono);
  clock_gettime(CLOCK_REALTIME, &now_real);
  int64_t left = (int64_t)(abstime->tv_sec - now_mono.tv_sec) * 1000000000 +
                 (abstime->tv_nsec - now_mono.tv_nsec);
  if (left < 0) left = 0;
  int64_t nsec = (int64_t)now_real.tv_nsec + left % 1000000000;
  struct timespec deadline;
  deadline.tv_sec = now_real.tv_sec + (time_t)(left / 1000000000) + (time_t)(nsec / 1000000000);
  deadline.tv_nsec = (long)(nsec % 1000000000);
  return pthread_cond_timedwait(cond, mutex, &deadline);
}
