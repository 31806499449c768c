import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';

// Every notice of the page goes into one stack in the bottom-right corner, so that a newer
// notice never hides another one that is still showing.
let stack: HTMLDivElement | null = null;

function noticeStack(): HTMLDivElement {
  if (!stack || !stack.isConnected) {
    stack = document.createElement('div');
    stack.className = 'notice-stack';
    document.body.appendChild(stack);
  }
  return stack;
}

/** A transient notice (class `global-toast`), announced politely to screen readers. */
export function Notice({ className, onClick, children }: { className?: string; onClick?: () => void; children: ReactNode }) {
  return createPortal(
    <div className={className ? `global-toast ${className}` : 'global-toast'} role="status" onClick={onClick}>
      {children}
    </div>,
    noticeStack(),
  );
}
