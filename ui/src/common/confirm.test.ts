// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { ConfirmSlot, askConfirm, registerConfirmHandler, type ConfirmRequest } from './confirm';

describe('ConfirmSlot', () => {
  it('answers an older request false when a newer one arrives, and keeps the newer shown', async () => {
    const shown: Array<string | null> = [];
    const slot = new ConfirmSlot((r) => shown.push(r ? r.title : null));
    const unregister = registerConfirmHandler((r) => slot.request(r));
    const first = askConfirm('one?', 'First');
    const second = askConfirm('two?', 'Second');
    await expect(first).resolves.toBe(false);
    expect(slot.current?.title).toBe('Second');
    slot.answer(true);
    await expect(second).resolves.toBe(true);
    expect(shown).toEqual(['First', 'Second', null]);
    unregister();
  });

  it('closes before delivering the answer, and ignores answers with nothing pending', () => {
    const order: string[] = [];
    const slot = new ConfirmSlot((r) => order.push(r ? 'show' : 'close'));
    const request: ConfirmRequest = { title: 't', message: 'm', answer: (v) => order.push(`answer ${v}`) };
    slot.request(request);
    slot.answer(false);
    slot.answer(true);
    expect(order).toEqual(['show', 'close', 'answer false']);
  });

  it("falls back to the web view's confirm box while no dialog is mounted", async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    await expect(askConfirm('Delete it?', 'Delete')).resolves.toBe(true);
    expect(confirm).toHaveBeenCalledWith('Delete\n\nDelete it?');
    confirm.mockRestore();
  });
});
