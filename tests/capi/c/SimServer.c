/* Runs the simulated data server as a child process, as the C++ fixture of the session tests does. */
#define _GNU_SOURCE
#include "SimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

/* Starts a Python data server as a child process, learns its two ports from the child's output and
   sends it one-line commands over a loopback socket. simStart fills the static process id, pipe
   ends and socket; simCommand needs that socket, simValue only cuts a value out of an answer text,
   and simStop releases those resources and resets them. The statics hold one server at a time, so
   a start is paired with a stop before the next start. */
extern char** environ;

static pid_t serverPid;
static int serverStdin = -1;
static FILE* serverOutput;
static int controlSocket = -1;

static int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t simStart(const char* const* arguments) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return 0;
  char* argv[32] = {VEXAL_SIMSERVER_PYTHON, VEXAL_SIMSERVER_SCRIPT, "--port", "0"};
  size_t count = 4;
  /* The 32 slots hold four fixed entries and up to 27 extra arguments; stopping at count 31 keeps
     the last slot for the NULL that ends argv. */
  for (size_t i = 0; arguments != NULL && arguments[i] != NULL && count < 31; ++i) argv[count++] = (char*)arguments[i];
  argv[count] = NULL;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  int spawned = posix_spawn(&serverPid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  /* With the parent's copy of the write end closed, fgets below can see end of file if the child
     exits before printing its ports. */
  close(fromChild[1]);
  if (spawned != 0) return 0;
  serverStdin = toChild[1];
  serverOutput = fdopen(fromChild[0], "r");
  int port = 0, control = 0;
  char line[256];
  for (int lines = 0; lines < 2 && fgets(line, sizeof line, serverOutput) != NULL; ++lines) {
    if (sscanf(line, "PORT %d", &port) != 1) sscanf(line, "CONTROL %d", &control);
  }
  if (port == 0 || control == 0) return 0;
  controlSocket = connectLoopback((uint16_t)control);
  return controlSocket < 0 ? 0 : (uint16_t)port;
}

void simStop(void) {
  if (controlSocket >= 0) close(controlSocket);
  controlSocket = -1;
  if (serverPid > 0) {
    kill(serverPid, SIGTERM);
    int status = 0;
    waitpid(serverPid, &status, 0);
    serverPid = 0;
  }
  if (serverStdin >= 0) close(serverStdin);
  serverStdin = -1;
  if (serverOutput != NULL) fclose(serverOutput);
  serverOutput = NULL;
}

int simCommand(const char* command, char* answer, size_t capacity) {
  size_t length = strlen(command);
  if (send(controlSocket, command, length, MSG_NOSIGNAL) != (ssize_t)length) return 0;
  if (send(controlSocket, "\n", 1, MSG_NOSIGNAL) != 1) return 0;
  size_t used = 0;
  char c = 0;
  /* Bytes beyond capacity - 1 are dropped but still read up to the newline, so the next command
     does not start in the middle of this answer. */
  while (recv(controlSocket, &c, 1, 0) == 1 && c != '\n') {
    if (used + 1 < capacity) answer[used++] = c;
  }
  answer[used] = '\0';
  return strstr(answer, "\"ok\": true") != NULL;
}

/* Cuts out the text between the two markers: {"value": 1000.0, "ok": true} gives 1000.0, which
   needs a capacity of 7 with the terminator. */
const char* simValue(const char* answer, char* value, size_t capacity) {
  const char* begin = strstr(answer, "\"value\": ");
  const char* end = strstr(answer, ", \"ok\": true}");
  if (begin == NULL || end == NULL || end < begin) return NULL;
  begin += strlen("\"value\": ");
  size_t length = (size_t)(end - begin);
  if (length + 1 > capacity) return NULL;
  memcpy(value, begin, length);
  value[length] = '\0';
  return value;
}
