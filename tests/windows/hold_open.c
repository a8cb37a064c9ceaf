/* hold_open FILE PROGRAM [ARGS...]: runs PROGRAM while this process holds FILE open for reading
 * and writing with a share mode that denies others write access, as an editor or a copy tool
 * may. Exits with PROGRAM's exit code, or 100 + n when the set-up step n fails. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Appends arg to cmd quoted the way the C runtime splits a command line back into argv. */
static void appendQuoted(char* cmd, size_t capacity, const char* arg) {
  size_t n = strlen(cmd);
  if (n > 0 && n + 1 < capacity) cmd[n++] = ' ';
  if (n + 1 < capacity) cmd[n++] = '"';
  for (const char* p = arg;; ++p) {
    size_t backslashes = 0;
    while (*p == '\\') {
      ++backslashes;
      ++p;
    }
    /* Backslashes are literal unless they precede a quote (or the closing quote). */
    size_t copies = (*p == '"' || *p == '\0') ? backslashes * 2 : backslashes;
    for (size_t i = 0; i < copies && n + 1 < capacity; ++i) cmd[n++] = '\\';
    if (*p == '\0') break;
    if (*p == '"' && n + 1 < capacity) cmd[n++] = '\\';
    if (n + 1 < capacity) cmd[n++] = *p;
  }
  if (n + 1 < capacity) cmd[n++] = '"';
  cmd[n] = '\0';
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: hold_open FILE PROGRAM [ARGS...]\n");
    return 101;
  }
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (held == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_open: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 102;
  }
  /* The demonstration means nothing unless share modes are enforced: a second writer must be
   * refused while the handle above is open. */
  HANDLE writer = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (writer != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
    fprintf(stderr, "hold_open: share modes are not enforced here (error %lu)\n", GetLastError());
    return 103;
  }

  static char cmd[32768];
  cmd[0] = '\0';
  for (int i = 2; i < argc; ++i) appendQuoted(cmd, sizeof cmd, argv[i]);
  STARTUPINFOA startup;
  PROCESS_INFORMATION child;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
    fprintf(stderr, "hold_open: cannot start %s (error %lu)\n", argv[2], GetLastError());
    return 104;
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 104;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(held);
  return (int)code;
}
