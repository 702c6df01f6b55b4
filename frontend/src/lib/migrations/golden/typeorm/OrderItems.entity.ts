import { Entity, Column, PrimaryGeneratedColumn, PrimaryColumn, Index, ManyToOne, JoinColumn } from 'typeorm';

@Entity('order_items')
export class OrderItems {
  @PrimaryGeneratedColumn()
  id!: number;

  @Column({ name: 'order_id' })
  orderId!: number;

  @Column({ name: 'price', default: "0" })
  price!: number;

  @Column({ name: 'note', nullable: true })
  note?: string | null;

  @Column({ name: 'status', default: "Active" })
  status!: string;

  @Column({ name: 'created_at', default: () => 'CURRENT_TIMESTAMP' })
  createdAt!: Date;

}
