import { test } from "@playwright/test";

// The program's own windows, opened from the addresses it prints when started
// with --listen 0 --windows-listen 0; it waits until the program hosts pages.
test.skip(true, "shell: the program does not host the pages yet");

test("every window's page opens inside the program", () => {});
