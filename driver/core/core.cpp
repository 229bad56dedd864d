// Anchor of the driver core library; the modules live in the sub-folders.
