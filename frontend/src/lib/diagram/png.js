// The diagram's SVG drawn at twice its size onto a canvas filled with the
// background colour, as the Base64 text of a PNG file. The SVG can use only
// the system's fonts there (the key and link marks need an emoji font).
export async function svgToPngBase64({ text, width, height }, background) {
  const w = Math.ceil(width * 2);
  const h = Math.ceil(height * 2);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx || canvas.width !== w || canvas.height !== h) {
    throw new Error(`The diagram is too large for an image (${w} × ${h} pixels)`);
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
  try {
    const img = new Image();
    img.src = url;
    await img.decode().catch(() => {
      throw new Error('The diagram could not be drawn as an image');
    });
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, w, h);
    ctx.drawImage(img, 0, 0, w, h);
  } finally {
    URL.revokeObjectURL(url);
  }
  const data = canvas.toDataURL('image/png');
  const comma = data.indexOf(',');
  if (!data.startsWith('data:image/png') || comma < 0) {
    throw new Error(`The diagram is too large for an image (${w} × ${h} pixels)`);
  }
  return data.slice(comma + 1);
}
