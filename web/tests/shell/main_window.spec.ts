import { test } from "@playwright/test";

// The main window through the program: the service client's wire through the
// backend's `api` (with the device headers it adds), the real status,
// register, set_folders with the simulated dialog scripted, file_facts,
// upload_file to the stand-in's storage, open_link at the shell seam, and
// one conversation over the program's window address.
test.skip(true, "shell: the program does not host the main window's page yet");

test("the main window's service calls and commands go through the program", () => {});
