import { test } from "@playwright/test";

// The plan screen through the program: the billing procedures over the
// backend's `api`, and the payment frame page served by the page host with its
// own policy, its form loading the provider's script inside the frame only.
test.skip(true, "shell: the program does not host the main window's page yet");

test("buying a plan goes through the program and the payment frame page", () => {});
