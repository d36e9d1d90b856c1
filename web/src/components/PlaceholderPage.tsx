import { h } from 'preact';
import { PageFrame } from './PageFrame';

// Stands in for a page that is not built yet, so that its route already opens inside the frame.
export function PlaceholderPage({ title }: { title: string }) {
  return (
    <PageFrame title={title}>
      <section class="card placeholder" data-placeholder={title} />
    </PageFrame>
  );
}
