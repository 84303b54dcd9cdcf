/* Built against an installed copy of the library through its pkg-config file. */
#include <stdio.h>
#include <string.h>

#include <text_processing.h>

int main(void) {
    char* written = nemo_normalize_sentence("hello comma world");
    int ok = written != NULL && strcmp(written, "hello , world") == 0 && strcmp(nemo_version(), "0.3.0") == 0;
    nemo_free_string(written);
    puts(ok ? "installed copy works" : "installed copy misbehaves");
    return ok ? 0 : 1;
}
