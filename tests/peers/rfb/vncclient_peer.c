#define _GNU_SOURCE
/* A small viewer on libvncclient for the screen stream's peer test.
 *
 *   rfb_vncclient_peer PORT ENCODINGS QUALITY
 *
 * Connects to 127.0.0.1:PORT (the TCP relay), asks for ENCODINGS ("tight",
 * "raw") with the JPEG quality level QUALITY (0 to 9; -1: none), the cursor
 * shape and DesktopSize, and then follows commands on standard input, one a
 * line, answering each with one line on standard output:
 *   dump PATH     asks for a full update, waits for it and writes the
 *                 framebuffer to PATH as RGB rows; answers "frame W H"
 *   click X Y     moves to (X, Y), presses and lets go of the left button
 *   key K         presses and lets go of the key with keysym K
 *   resized       waits for a DesktopSize; answers "size W H"
 *   status        "cursor C resizes R" (cursor shapes and size changes seen)
 *   fps SECONDS   takes updates for that long (the library asks for the
 *                 next incremental one after each); answers "updates N"
 * The port may be "HOST:PORT" for a server elsewhere than loopback's
 * default (the benchmark's x11vnc).
 * Every wait for the server ends after 20 s with "error ..." and exit 1. */
#include <rfb/rfbclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int cursors = 0;
static int resizes = 0;
static int updates_done = 0;

static void got_cursor(rfbClient* client, int xhot, int yhot, int width, int height, int bytes_per_pixel) {
  (void)client;
  (void)xhot;
  (void)yhot;
  (void)bytes_per_pixel;
  if (width == 12 && height == 19) cursors++;
}

static rfbBool make_framebuffer(rfbClient* client) {
  free(client->frameBuffer);
  client->frameBuffer = malloc((size_t)client->width * client->height * 4);
  if (!client->frameBuffer) return FALSE;
  memset(client->frameBuffer, 0, (size_t)client->width * client->height * 4);
  resizes++;
  return TRUE;
}

static void finished_update(rfbClient* client) {
  (void)client;
  updates_done++;
}

static void fail(const char* what) {
  printf("error %s\n", what);
  fflush(stdout);
  exit(1);
}

/* Handles server messages until `*counter` passes `target`. */
static void wait_for(rfbClient* client, int* counter, int target) {
  time_t deadline = time(NULL) + 20;
  while (*counter < target) {
    if (time(NULL) > deadline) fail("no answer from the server within 20 s");
    int ready = WaitForMessage(client, 100000);
    if (ready < 0) fail("the connection broke");
    if (ready > 0 && !HandleRFBServerMessage(client)) fail("a server message could not be read");
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: rfb_vncclient_peer PORT ENCODINGS QUALITY\n");
    return 2;
  }
  rfbClient* client = rfbGetClient(8, 3, 4);
  client->serverHost = strdup("127.0.0.1");
  client->serverPort = atoi(argv[1]);
  {
    const char* colon = strchr(argv[1], ':');
    if (colon) {
      free(client->serverHost);
      client->serverHost = strndup(argv[1], (size_t)(colon - argv[1]));
      client->serverPort = atoi(colon + 1);
    }
  }
  client->appData.encodingsString = argv[2];
  int quality = atoi(argv[3]);
  client->appData.enableJPEG = quality >= 0;
  client->appData.qualityLevel = quality >= 0 ? quality : 5;
  client->appData.useRemoteCursor = TRUE;
  client->canHandleNewFBSize = TRUE;
  client->GotCursorShape = got_cursor;
  client->MallocFrameBuffer = make_framebuffer;
  client->FinishedFrameBufferUpdate = finished_update;
  if (!rfbInitClient(client, NULL, NULL)) fail("couldn't connect");
  /* The first update, asked for by the library after ServerInit. */
  wait_for(client, &updates_done, 1);
  printf("ready %d %d\n", client->width, client->height);
  fflush(stdout);

  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    char path[4000];
    int x = 0, y = 0;
    unsigned key = 0;
    if (sscanf(line, "dump %3999s", path) == 1) {
      int target = updates_done + 1;
      SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, FALSE);
      wait_for(client, &updates_done, target);
      FILE* out = fopen(path, "wb");
      if (!out) fail("cannot write the frame");
      for (int i = 0; i < client->width * client->height; ++i) {
        fwrite(client->frameBuffer + (size_t)i * 4, 1, 3, out);
      }
      fclose(out);
      printf("frame %d %d\n", client->width, client->height);
    } else if (sscanf(line, "click %d %d", &x, &y) == 2) {
      SendPointerEvent(client, x, y, 0);
      SendPointerEvent(client, x, y, rfbButton1Mask);
      SendPointerEvent(client, x, y, 0);
      printf("ok\n");
    } else if (sscanf(line, "key %u", &key) == 1) {
      SendKeyEvent(client, key, TRUE);
      SendKeyEvent(client, key, FALSE);
      printf("ok\n");
    } else if (strncmp(line, "resized", 7) == 0) {
      int target = resizes + 1;
      /* Ask for updates until the new size comes. */
      time_t deadline = time(NULL) + 20;
      while (resizes < target) {
        if (time(NULL) > deadline) fail("no DesktopSize within 20 s");
        SendFramebufferUpdateRequest(client, 0, 0, client->width, client->height, TRUE);
        int before = updates_done;
        wait_for(client, &updates_done, before + 1);
      }
      printf("size %d %d\n", client->width, client->height);
    } else if (sscanf(line, "fps %d", &x) == 1) {
      struct timespec start, now;
      clock_gettime(CLOCK_MONOTONIC, &start);
      int before = updates_done;
      for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
        if (elapsed >= x) break;
        int ready = WaitForMessage(client, 50000);
        if (ready < 0) fail("the connection broke");
        if (ready > 0 && !HandleRFBServerMessage(client)) fail("a server message could not be read");
      }
      printf("updates %d\n", updates_done - before);
    } else if (strncmp(line, "status", 6) == 0) {
      printf("cursor %d resizes %d\n", cursors, resizes);
    } else {
      printf("error unknown command\n");
    }
    fflush(stdout);
  }
  rfbClientCleanup(client);
  return 0;
}
