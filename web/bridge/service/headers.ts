// The headers every procedure request carries. The service keys on these
// values, so they are fixed: the platform reads "macos" and the version
// "0.1.68" on every build.

export const kPlatformHeader = "x-vorn-platform";
export const kVersionHeader = "x-vorn-app-version";
export const kAppHeader = "x-vorn-app";
export const kFilesPassHeader = "x-vorn-files-pass";

export const kPlatform = "macos";
export const kPageVersion = "0.1.68";

/** The fixed headers: the shell adds the app and files-pass marks; a browser sends neither. */
export function fixedHeaders(inShell: boolean): Record<string, string> {
  const headers: Record<string, string> = { [kPlatformHeader]: kPlatform, [kVersionHeader]: kPageVersion };
  if (inShell) {
    headers[kAppHeader] = "vorn-desktop";
    headers[kFilesPassHeader] = "1";
  }
  return headers;
}
