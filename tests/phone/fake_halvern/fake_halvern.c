/* A stand-in for the handset component: it answers the phone's calls, keeps
   a record of them, and presses keys from a thread of its own when a test
   asks (FakeHalvern_Press), as the real component reports the device. */

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void (*EventCallback)(uintptr_t context, int type, int value);

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static EventCallback callback;
static uintptr_t context;
static char record[8192];
static int refuseOpen;

static void Note(const char* text) {
  pthread_mutex_lock(&lock);
  if (strlen(record) + strlen(text) + 2 < sizeof record) {
    strcat(record, text);
    strcat(record, "\n");
  }
  pthread_mutex_unlock(&lock);
}

__attribute__((visibility("default"))) int YL_DeviceIoControl(uint32_t code, const void* buffer, uintptr_t length,
                                                              void* reserved1, void* reserved2, uintptr_t* result) {
  char line[400];
  (void)reserved1;
  (void)reserved2;
  switch (code) {
    case 0:
      if (refuseOpen) return 0;
      pthread_mutex_lock(&lock);
      callback = (EventCallback)buffer;
      context = length;
      pthread_mutex_unlock(&lock);
      Note("open");
      return 1;
    case 0x104:
      snprintf(line, sizeof line, "show %.*s", (int)(length < 300 ? length : 300), (const char*)buffer);
      Note(line);
      return 1;
    case 0x1008:
      snprintf(line, sizeof line, "ring %d", length == 1 ? ((const uint8_t*)buffer)[0] : -1);
      Note(line);
      return 1;
    case 0xFFFF:
      pthread_mutex_lock(&lock);
      if (result) *result = context;
      callback = 0;
      pthread_mutex_unlock(&lock);
      Note("close");
      return 1;
    default: return 0;
  }
}

struct Press {
  int type;
  int value;
};

static void* PressThread(void* arg) {
  struct Press* p = (struct Press*)arg;
  pthread_mutex_lock(&lock);
  if (callback) callback(context, p->type, p->value);
  pthread_mutex_unlock(&lock);
  return 0;
}

/* Reports one device event from a thread of the component's own. */
__attribute__((visibility("default"))) void FakeHalvern_Press(int type, int value) {
  struct Press p = {type, value};
  pthread_t thread;
  pthread_create(&thread, 0, PressThread, &p);
  pthread_join(thread, 0);
}

/* Copies and clears what the phone sent. */
__attribute__((visibility("default"))) void FakeHalvern_TakeRecord(char* out, size_t size) {
  pthread_mutex_lock(&lock);
  snprintf(out, size, "%s", record);
  record[0] = 0;
  pthread_mutex_unlock(&lock);
}

__attribute__((visibility("default"))) void FakeHalvern_RefuseOpen(int refuse) { refuseOpen = refuse; }
