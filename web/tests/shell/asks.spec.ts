import { test } from "@playwright/test";

// Asks and a Vorn's page through the program: the pile, an answer and a seen
// mark through the backend's `api`, and a settled ask reported with
// `ask_settled` from the window's own page.
test.skip(true, "shell: the program does not host the main window's page yet");

test("asks are answered and marked seen through the program", () => {});
