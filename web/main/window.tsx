// The main window. Until its screens arrive it shows the opening splash.
import { Splash, useColourScheme } from "../kit";

export function MainWindow() {
  useColourScheme();
  return <Splash />;
}
