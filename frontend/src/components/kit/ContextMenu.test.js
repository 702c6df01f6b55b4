import { describe, it, expect } from 'vitest';
import { placeMenu } from './ContextMenu.svelte';

describe('context menu placement', () => {
  it.each([
    // x, y, w, h, W, H → left, top
    [100, 100, 160, 120, 1000, 800, 100, 100],
    [950, 100, 160, 120, 1000, 800, 832, 100], // right edge: shifted left
    [100, 750, 160, 120, 1000, 800, 100, 630], // bottom: opens upward
    [950, 790, 160, 120, 1000, 800, 832, 670], // corner: up and left
    [5, 200, 160, 700, 1000, 800, 5, 92], // fits neither way: bottom 8 above the window's
    [10, 10, 995, 50, 1000, 800, 8, 10], // wider than the window: never left of 8
  ])('at (%i,%i) size %ix%i in %ix%i', (x, y, w, h, W, H, left, top) => {
    expect(placeMenu(x, y, w, h, W, H)).toEqual({ left, top });
  });
});
