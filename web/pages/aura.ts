import { startAura } from "../overlays/aura";

startAura(document);
