import { startRing } from "../overlays/ring";

startRing(document);
