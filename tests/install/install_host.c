/* A host built against the installed plug-in alone: it links the library, prepares it with a
 * reference folder and groups one request, then prints the response on one line.
 *   install_host REFDIR REQUEST_FILE     (exit 0: grouped; 1: failed, with the reason) */
#include <stdio.h>
#include <stdlib.h>

#include "ktl1920/plugin.h"

static char* readFile(const char* path) {
  FILE* file = fopen(path, "rb");
  char* text = NULL;
  size_t length = 0;
  size_t capacity = 0;
  int c;
  if (file == NULL) return NULL;
  while ((c = fgetc(file)) != EOF) {
    if (length + 1 >= capacity) {
      char* grown;
      capacity = capacity == 0 ? 4096 : capacity * 2;
      grown = (char*)realloc(text, capacity);
      if (grown == NULL) break;
      text = grown;
    }
    text[length++] = (char)c;
  }
  fclose(file);
  if (text == NULL) return NULL;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  text[length] = '\0';
  return text;
}

int main(int argc, char** argv) {
  char* request;
  char* response;
  size_t capacity = 1 << 16;
  int result;
  if (argc != 3) {
    fprintf(stderr, "usage: install_host REFDIR REQUEST_FILE\n");
    return 1;
  }
  request = readFile(argv[2]);
  if (request == NULL) {
    fprintf(stderr, "install_host: cannot read %s\n", argv[2]);
    return 1;
  }
  if (!CS_Prepare(argv[1])) {
    char report[4096];
    CS_PrepareReport(report, sizeof report);
    fprintf(stderr, "install_host: preparation failed: %s\n", report);
    return 1;
  }
  response = (char*)malloc(capacity);
  result = response != NULL ? CS_Process(0, request, response, capacity) : 0;
  if (result > 0 && (size_t)result >= capacity) {
    /* Cut short: the result is the full length. Room for it, its NUL and one more means a
     * response that fits gives a result below the capacity. */
    capacity = (size_t)result + 2;
    free(response);
    response = (char*)malloc(capacity);
    result = response != NULL ? CS_Process(0, request, response, capacity) : 0;
  }
  if (result <= 0 || (size_t)result >= capacity) {
    fprintf(stderr, "install_host: CS_Process gave %d\n", result);
    return 1;
  }
  printf("%s\n", response);
  free(response);
  free(request);
  return 0;
}
