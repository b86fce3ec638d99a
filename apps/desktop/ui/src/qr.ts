// The QR code reader is a module of its own, fetched the first time a code
// is scanned.
type Reader = typeof import("jsqr").default;

let reader: Promise<Reader> | null = null;

export function loadQrReader(): Promise<Reader> {
  reader ??= import("jsqr").then((m) => m.default);
  return reader;
}

/** The text of the QR code in the image, or null. */
export async function readQr(image: ImageData): Promise<string | null> {
  const read = await loadQrReader();
  return read(image.data, image.width, image.height)?.data ?? null;
}
