import { test } from "@playwright/test";

// The apps screens through the program: a browser sign-in opened with the
// backend's open_link, its result coming back as the deep link the backend
// turns into "apps-back", and the trip's screen opening with its card.
test.skip(true, "shell: the program does not host the main window's page yet");

test("a sign-in result comes back through the program's deep link to the trip's screen", () => {});
