/* Test-only interposer: LD_PRELOADed into an interpreter, it shows GLFW's
 * Linux joystick code evdev devices that are not there, so the gamepad
 * queries run on GLFW's own device probing, GUIDs, mapping database and
 * state reads without hardware or /dev/uinput. Only /dev/input and the
 * descriptors it opened there are answered here; every other call goes to
 * the C library.
 *
 * HALVEX_FAKE_EVDEV lists the devices, ';' between them, each
 * "name:product:axes:pressed": product in hex (vendor 0x1209, USB, version
 * 1, so GLFW's GUID is 0300000009120000PPpp000001000000 with the product's
 * low byte first); axes the comma-separated normalised values of the first
 * axes (ABS_X, ABS_Y, ...; at most 8); pressed the comma-separated indices of
 * the buttons among the 15 from BTN_SOUTH that are held, reported as key
 * events on the first read. The devices appear as /dev/input/event0, ... */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

enum { kMaxDevices = 16, kMaxAxes = 8, kButtons = 15, kRawMin = -32768, kRawMax = 32767 };

typedef struct {
  char name[64];
  unsigned product;
  int axisCount;
  int axes[kMaxAxes];  // raw values in [kRawMin, kRawMax]
  int pressed[kButtons];
  int fd;  // -1 while not open
  int eventsSent;
} Device;

static Device devices[kMaxDevices];
static int deviceCount = -1;

// The next ':'-separated field of *rest ("" once none is left).
static char* nextField(char** rest) {
  char* field = *rest ? strsep(rest, ":") : NULL;
  return field ? field : "";
}

static void parseDevices(void) {
  if (deviceCount >= 0) return;
  deviceCount = 0;
  const char* spec = getenv("HALVEX_FAKE_EVDEV");
  if (!spec) return;
  char* copy = strdup(spec);
  char* devicesLeft = copy;
  for (char* entry; deviceCount < kMaxDevices && (entry = strsep(&devicesLeft, ";")) != NULL;) {
    if (*entry == '\0') continue;
    Device* d = &devices[deviceCount++];
    memset(d, 0, sizeof *d);
    d->fd = -1;
    char* rest = entry;
    snprintf(d->name, sizeof d->name, "%s", nextField(&rest));
    d->product = (unsigned)strtoul(nextField(&rest), NULL, 16);
    for (char *p = nextField(&rest), *end = p; *p && d->axisCount < kMaxAxes; p = *end == ',' ? end + 1 : end) {
      const double value = strtod(p, &end);
      if (end == p) break;
      d->axes[d->axisCount++] = kRawMin + (int)((value + 1.0) * 0.5 * (kRawMax - kRawMin) + 0.5);
    }
    for (char *p = nextField(&rest), *end = p; *p; p = *end == ',' ? end + 1 : end) {
      const long button = strtol(p, &end, 10);
      if (end == p) break;
      if (button >= 0 && button < kButtons) d->pressed[button] = 1;
    }
  }
  free(copy);
}

static Device* deviceOfFd(int fd) {
  parseDevices();
  for (int i = 0; i < deviceCount; ++i)
    if (devices[i].fd == fd && fd >= 0) return &devices[i];
  return NULL;
}

// The C library's own functions, looked up once (POSIX's way of storing
// dlsym's result in a function pointer).
static DIR* (*realOpendir)(const char*);
static struct dirent* (*realReaddir)(DIR*);
static int (*realClosedir)(DIR*);
static int (*realOpen)(const char*, int, ...);
static int (*realClose)(int);
static int (*realIoctl)(int, unsigned long, ...);
static ssize_t (*realRead)(int, void*, size_t);

static void resolveReal(void) {
  if (realRead) return;
  *(void**)&realOpendir = dlsym(RTLD_NEXT, "opendir");
  *(void**)&realReaddir = dlsym(RTLD_NEXT, "readdir");
  *(void**)&realClosedir = dlsym(RTLD_NEXT, "closedir");
  *(void**)&realOpen = dlsym(RTLD_NEXT, "open");
  *(void**)&realClose = dlsym(RTLD_NEXT, "close");
  *(void**)&realIoctl = dlsym(RTLD_NEXT, "ioctl");
  *(void**)&realRead = dlsym(RTLD_NEXT, "read");
}
#define NEXT(name) (resolveReal(), real##name)

// The directory listing: a marker DIR* that readdir recognises.
static char directoryMarker;
static int directoryNext;
static struct dirent directoryEntry;

DIR* opendir(const char* path) {
  parseDevices();
  if (strcmp(path, "/dev/input") == 0) {
    directoryNext = 0;
    return (DIR*)&directoryMarker;
  }
  return NEXT(Opendir)(path);
}

struct dirent* readdir(DIR* dir) {
  if (dir != (DIR*)&directoryMarker) return NEXT(Readdir)(dir);
  if (directoryNext >= deviceCount) return NULL;
  memset(&directoryEntry, 0, sizeof directoryEntry);
  snprintf(directoryEntry.d_name, sizeof directoryEntry.d_name, "event%d", directoryNext++);
  directoryEntry.d_type = DT_CHR;
  return &directoryEntry;
}

int closedir(DIR* dir) { return dir == (DIR*)&directoryMarker ? 0 : NEXT(Closedir)(dir); }

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  int index = -1;
  parseDevices();
  if (sscanf(path, "/dev/input/event%d", &index) == 1) {
    if (index < 0 || index >= deviceCount || devices[index].fd >= 0) {
      errno = ENOENT;
      return -1;
    }
    // A real descriptor, so its number is unique and close works.
    const int fd = NEXT(Open)("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
      devices[index].fd = fd;
      devices[index].eventsSent = 0;
    }
    return fd;
  }
  return NEXT(Open)(path, flags, mode);
}

int close(int fd) {
  Device* d = deviceOfFd(fd);
  if (d) d->fd = -1;
  return NEXT(Close)(fd);
}

static void setBit(void* bits, size_t size, int bit) {
  if ((size_t)bit / 8 < size) ((unsigned char*)bits)[bit / 8] |= (unsigned char)(1u << (bit % 8));
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  Device* d = deviceOfFd(fd);
  if (!d) return NEXT(Ioctl)(fd, request, argument);
  if (_IOC_TYPE(request) != 'E') {
    errno = EINVAL;
    return -1;
  }
  const unsigned nr = _IOC_NR(request);
  const size_t size = _IOC_SIZE(request);
  if (nr == 0x20 + 0) {  // event types
    memset(argument, 0, size);
    setBit(argument, size, EV_SYN);
    setBit(argument, size, EV_KEY);
    setBit(argument, size, EV_ABS);
  } else if (nr == 0x20 + EV_KEY) {
    memset(argument, 0, size);
    for (int b = 0; b < kButtons; ++b) setBit(argument, size, BTN_SOUTH + b);
  } else if (nr == 0x20 + EV_ABS) {
    memset(argument, 0, size);
    for (int a = 0; a < d->axisCount; ++a) setBit(argument, size, ABS_X + a);
  } else if (nr == 0x20 + EV_REL || nr == 0x20 + EV_FF) {
    memset(argument, 0, size);
  } else if (nr == _IOC_NR(EVIOCGID)) {
    struct input_id id = {BUS_USB, 0x1209, (unsigned short)d->product, 1};
    memcpy(argument, &id, sizeof id);
  } else if (nr == _IOC_NR(EVIOCGNAME(0))) {
    if (size == 0) return 0;
    snprintf((char*)argument, size, "%s", d->name);
    return (int)strlen((char*)argument) + 1;
  } else if (nr >= 0x40 && nr < 0x40 + ABS_CNT) {
    const unsigned code = nr - 0x40;
    if (code >= (unsigned)d->axisCount) {
      errno = EINVAL;
      return -1;
    }
    struct input_absinfo info = {d->axes[code], kRawMin, kRawMax, 0, 0, 0};
    memcpy(argument, &info, sizeof info);
  } else {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

// The held buttons once, then nothing more to read.
ssize_t read(int fd, void* buffer, size_t count) {
  Device* d = deviceOfFd(fd);
  if (!d) return NEXT(Read)(fd, buffer, count);
  while (d->eventsSent < kButtons && !d->pressed[d->eventsSent]) ++d->eventsSent;
  if (d->eventsSent >= kButtons || count < sizeof(struct input_event)) {
    errno = EAGAIN;
    return -1;
  }
  struct input_event event;
  memset(&event, 0, sizeof event);
  event.type = EV_KEY;
  event.code = (unsigned short)(BTN_SOUTH + d->eventsSent++);
  event.value = 1;
  memcpy(buffer, &event, sizeof event);
  return (ssize_t)sizeof event;
}
