"""Create tables"""

revision = '1a2b3c4d5e6f'
down_revision = None
branch_labels = None
depends_on = None

from alembic import op
import sqlalchemy as sa


def upgrade():
    op.create_table('order_items',
        sa.Column('id', sa.Integer(), primary_key=True, autoincrement=True, nullable=False),
        sa.Column('order_id', sa.BigInteger(), nullable=False),
        sa.Column('price', sa.Numeric(10, 2), nullable=False),
        sa.Column('note', sa.String(100)),
        sa.Column('status', sa.String(255), nullable=False),
        sa.Column('created_at', sa.DateTime(), nullable=False),
    )
    op.create_index('idx_order', 'order_items', ['order_id'])
    op.create_table('audit_log',
        sa.Column('message', sa.Text()),
        sa.Column('logged_on', sa.DateTime(), nullable=False),
    )
    op.create_table('pairs',
        sa.Column('a', sa.Integer(), primary_key=True, nullable=False),
        sa.Column('b', sa.String(40), primary_key=True, nullable=False),
    )
    op.create_index('pairs_ab', 'pairs', ['a', 'b'], unique=True)


def downgrade():
    op.drop_table('pairs')
    op.drop_table('audit_log')
    op.drop_table('order_items')
